/*
 * Drives a rules pane through its rows, its add menu and its direct move, remove, read and write
 * calls, then compares the stored rule list. A key typed into a field publishes a whole
 * configuration at once, so the length of the published list counts the writes. The pane matches
 * rows to rules by id: after a move, a removal or a replaced list, a rule that is still there
 * keeps its row object. The tests rely on this when they hold a row pointer across a change, and
 * ask rows() again for positions.
 */
#include "RillvaneUI/Settings/RulesPane.h"

#include "PaneFixture.h"
#include "RillvaneUI/Settings/PathLabel.h"
#include "RillvaneUI/Settings/RuleRow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <set>

namespace {

using RillvaneCore::FileKind;
using RillvaneCore::Rule;
using RillvaneEngine::Config;

class RulesPaneTest : public SettingsPanes::PaneTest {
protected:
    std::unique_ptr<RillvaneUI::RulesPane> make() {
        auto pane = std::make_unique<RillvaneUI::RulesPane>(settings, panels);
        pane->resize(510, 600);
        pane->show();
        return pane;
    }
    // Starts from a default Config, so the other settings return to their defaults as well, and
    // store() empties the published list.
    void storeRules(std::vector<Rule> rules) {
        Config config;
        config.rules.rules = std::move(rules);
        store(config);
    }
    // Menu texts carry an & before their access key, so it is removed before comparing. The title
    // must otherwise match exactly, including the single … character; no match gives null.
    static QAction* item(RillvaneUI::RulesPane& pane, const QString& title) {
        for (QAction* action : pane.addMenu()->actions()) {
            if (QString(action->text()).remove(u'&') == title) {
                return action;
            }
        }
        return nullptr;
    }
    static std::vector<std::string> ids(const Config& config) {
        std::vector<std::string> found;
        for (const Rule& rule : config.rules.rules) {
            found.push_back(rule.id);
        }
        return found;
    }
    // One rule of each kind of match: the first has a folder, the last a cap of 4, and the middle
    // one has neither. Every call builds the same values, so a test can compare with a fresh copy.
    static std::vector<Rule> three() {
        return {Rule("a", Rule::Match::kind(FileKind::video), "~/Videos"),
                Rule("b", Rule::Match::extensions({"dmg", "iso"})),
                Rule("c", Rule::Match::site("example.org"), std::nullopt, 4)};
    }
};

TEST_F(RulesPaneTest, AnEmptyListShowsTheNoteTheMenuAndTheFooterAndNoRows) {
    auto pane = make();
    EXPECT_TRUE(pane->emptyNote()->isVisible());
    EXPECT_EQ(pane->emptyNote()->text(),
              QString::fromUtf8("No rules yet: every download goes to the folder in Settings \u203A Files."));
    EXPECT_TRUE(pane->addRule()->isVisible());
    EXPECT_TRUE(pane->rows().empty());
    QStringList titles;
    std::set<QChar> keys;
    for (QAction* action : pane->addMenu()->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("---") : QString(action->text()).remove(u'&'));
        // Each item a letter can choose carries an access key of its own.
        if (!action->isSeparator() && action->isEnabled()) {
            const qsizetype marker = action->text().indexOf(u'&');
            // Without a marker indexOf() gives -1, and marker + 1 would then read the title's
            // first letter as if it were the access key.
            ASSERT_GE(marker, 0) << action->text().toStdString();
            // insert() reports false in second for a letter already taken. Lower case makes A and
            // a the same key.
            EXPECT_TRUE(keys.insert(action->text().at(marker + 1).toLower()).second) << action->text().toStdString();
        }
    }
    EXPECT_EQ(titles,
              (QStringList{"Kind of file", "Disk images and installers", "Archives", "Video", "Audio", "Documents",
                           "Images", "---", QString::fromUtf8("Files Ending In…"), QString::fromUtf8("From a Site…")}));
}

TEST_F(RulesPaneTest, EachMenuItemAppendsOneRuleWithAFreshId) {
    auto pane = make();
    item(*pane, QStringLiteral("Archives"))->trigger();
    // The same item twice: two rules with equal matches must still get different ids.
    item(*pane, QStringLiteral("Archives"))->trigger();
    item(*pane, QString::fromUtf8("Files Ending In…"))->trigger();
    item(*pane, QString::fromUtf8("From a Site…"))->trigger();
    ASSERT_EQ(published.size(), 4u);
    const std::vector<Rule>& rules = settings.config().rules.rules;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].match, Rule::Match::kind(FileKind::archives));
    EXPECT_EQ(rules[1].match, Rule::Match::kind(FileKind::archives));
    // The two text rules start empty, to be filled in from their rows.
    EXPECT_EQ(rules[2].match, Rule::Match::extensions({}));
    EXPECT_EQ(rules[3].match, Rule::Match::site(""));
    std::set<std::string> distinct;
    for (const Rule& rule : rules) {
        EXPECT_EQ(rule.folder, std::nullopt);
        EXPECT_EQ(rule.connections, std::nullopt);
        distinct.insert(rule.id);
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_FALSE(pane->emptyNote()->isVisible());
    ASSERT_EQ(pane->rows().size(), 4u);
    EXPECT_EQ(pane->rows().back()->number()->text(), QStringLiteral("4."));
}

TEST_F(RulesPaneTest, TheEndRowsCannotMoveOutwardsAndAMoveExchangesNeighboursKeepingTheirRows) {
    storeRules(three());
    auto pane = make();
    ASSERT_EQ(pane->rows().size(), 3u);
    EXPECT_FALSE(pane->rows()[0]->earlier()->isEnabled());
    EXPECT_TRUE(pane->rows()[0]->later()->isEnabled());
    EXPECT_FALSE(pane->rows()[2]->later()->isEnabled());
    // The buttons are disabled at the ends, so move() is called directly: a step beyond either end
    // must change and publish nothing.
    pane->move("a", -1);
    pane->move("c", 1);
    EXPECT_TRUE(published.empty());

    RillvaneUI::RuleRow* extensions = pane->rows()[1];
    QTest::keyClicks(extensions->field(), QStringLiteral(", Pkg"));
    // Five keys, comma and space included, make five publications. They are cleared next so that
    // the move is counted alone.
    EXPECT_EQ(published.size(), 5u);
    published.clear();
    extensions->earlier()->click();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(ids(published.back()), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(pane->rows()[0], extensions) << "the row follows its rule";
    // The capital P shows that the field was not refilled: a new row would show the stored list,
    // where extensions are in lower case.
    EXPECT_EQ(extensions->field()->text(), QStringLiteral("dmg, iso, Pkg"));
    EXPECT_EQ(extensions->number()->text(), QStringLiteral("1."));
    EXPECT_FALSE(extensions->earlier()->isEnabled());
}

TEST_F(RulesPaneTest, TypingKeepsTheFieldItsCursorAndTheFocusWhileEveryKeyStoresTheRule) {
    storeRules(three());
    auto pane = make();
    pane->activateWindow();
    // Keyboard focus needs an active window. This makes Qt treat the pane as active without
    // waiting for the window system.
    QApplication::setActiveWindow(pane.get());
    RillvaneUI::RuleRow* row = pane->rows()[1];
    QLineEdit* field = row->field();
    field->setFocus();
    // Position 3 is just after dmg. The six keys typed there move the cursor to 9 and leave ",
    // iso" behind it.
    field->setCursorPosition(3);
    QTest::keyClicks(field, QStringLiteral(" ;ZIP."));
    EXPECT_EQ(published.size(), 6u) << "one whole configuration per key";
    EXPECT_EQ(pane->rows()[1], row);
    EXPECT_EQ(row->field(), field) << "never rebuilt";
    EXPECT_EQ(field->text(), QStringLiteral("dmg ;ZIP., iso"));
    EXPECT_EQ(field->cursorPosition(), 9);
    EXPECT_TRUE(field->hasFocus());
    // Commas and semicolons both separate entries; spaces and the dot are dropped and letters
    // become lower case, so "dmg ;ZIP., iso" is stored as dmg, zip, iso.
    EXPECT_EQ(published.back().rules.rules[1].match, Rule::Match::extensions({"dmg", "zip", "iso"}));
    EXPECT_EQ(published.back().rules.rules[0], three()[0]);

    field->clear();
    // clear() does not send textEdited(), which Qt keeps for edits by the user, so it is sent by
    // hand. The rule stays in the list with no extensions.
    emit field->textEdited(QString());
    EXPECT_EQ(settings.config().rules.rules[1].match, Rule::Match::extensions({}));
}

TEST_F(RulesPaneTest, ANewRowShowsTheStoredListJoinedAndASiteFieldTidiesOnReturn) {
    Config config;
    config.rules.rules = {Rule("b", Rule::Match::extensions({"dmg", "zip"})), Rule("c", Rule::Match::site(""))};
    store(config);
    auto pane = make();
    EXPECT_EQ(pane->rows()[0]->field()->text(), QStringLiteral("dmg, zip"));
    QLineEdit* site = pane->rows()[1]->field();
    EXPECT_EQ(site->placeholderText(), QStringLiteral("example.com"));
    QTest::keyClicks(site, QStringLiteral("https://www.Example.org/files/a.zip"));
    EXPECT_EQ(settings.config().rules.rules[1].match, Rule::Match::site("example.org"));
    EXPECT_EQ(site->text(), QStringLiteral("https://www.Example.org/files/a.zip"));
    // Return is the moment the field takes over the stored form. Doing so on each key would change
    // the text under the cursor.
    QTest::keyClick(site, Qt::Key_Return);
    EXPECT_EQ(site->text(), QStringLiteral("example.org"));
    EXPECT_EQ(settings.config().rules.rules[1].match, Rule::Match::site("example.org"));
}

TEST_F(RulesPaneTest, AKindRuleShowsItsKindAndPickingAnotherKeepsItsFolder) {
    storeRules(three());
    auto pane = make();
    RillvaneUI::RuleRow* row = pane->rows()[0];
    ASSERT_NE(row->kind(), nullptr);
    // A kind rule is edited with a picker alone, so field() is null here and must be checked
    // before use in code that handles all rows.
    EXPECT_EQ(row->field(), nullptr);
    EXPECT_EQ(row->kind()->currentText(), QStringLiteral("Video"));
    const int audio = row->kind()->findText(QStringLiteral("Audio"));
    row->kind()->setCurrentIndex(audio);
    // setCurrentIndex() does not send activated(), so the user's choice is completed by hand.
    emit row->kind()->activated(audio);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back().rules.rules[0], Rule("a", Rule::Match::kind(FileKind::audio), "~/Videos"));
    // Unlike field(), the cap picker exists in this row too; it is hidden, not null.
    EXPECT_FALSE(row->cap()->isVisible()) << "kind rules have no cap";
}

TEST_F(RulesPaneTest, TheFolderLineShowsTheStoredFolderOrTheUsualOneAndChoosesThroughAPanel) {
    storeRules(three());
    auto pane = make();
    RillvaneUI::RuleRow* videos = pane->rows()[0];
    RillvaneUI::RuleRow* extensions = pane->rows()[1];
    EXPECT_EQ(videos->folder()->path(), QStringLiteral("~/Videos"));
    EXPECT_TRUE(videos->useUsualFolder()->isVisible());
    // A rule without a folder shows the usual-folder label. The button that returns to the usual
    // folder appears just where a folder is stored.
    EXPECT_TRUE(extensions->usualFolder()->isVisible());
    EXPECT_FALSE(extensions->useUsualFolder()->isVisible());

    videos->useUsualFolder()->click();
    EXPECT_EQ(settings.config().rules.rules[0].folder, std::nullopt);
    EXPECT_FALSE(videos->useUsualFolder()->isVisible());
    EXPECT_TRUE(videos->usualFolder()->isVisible());

    panels.openAnswer.reset();
    extensions->choose()->click();
    // The one publication is the earlier click on useUsualFolder().
    EXPECT_EQ(published.size(), 1u) << "a cancelled panel changes nothing";
    panels.openAnswer = System::Url::file(home.home() / "Images" / "Disks", true);
    extensions->choose()->click();
    // The full path from the panel is stored with the home written as ~, as the files pane does.
    EXPECT_EQ(settings.config().rules.rules[1].folder, "~/Images/Disks");
    EXPECT_EQ(extensions->folder()->path(), QStringLiteral("~/Images/Disks"));
    EXPECT_TRUE(panels.openPanels.back().chooseFolders);
    EXPECT_EQ(panels.openPanels.back().prompt, "Choose");
}

TEST_F(RulesPaneTest, ASiteRulesCapGoesFromAsUsualToANumberAndBack) {
    Config config;
    config.rules.rules = {Rule("c", Rule::Match::site("example.org")), Rule("d", Rule::Match::site("x.org"), {}, 3)};
    store(config);
    auto pane = make();
    QComboBox* cap = pane->rows()[0]->cap();
    ASSERT_TRUE(cap->isVisible());
    EXPECT_EQ(cap->currentText(), QStringLiteral("As usual"));
    cap->setCurrentIndex(cap->findText(QStringLiteral("4")));
    emit cap->activated(cap->currentIndex());
    EXPECT_EQ(settings.config().rules.rules[0].connections, 4);
    // Entry 0 is "As usual", which removes the cap and does not store a number.
    cap->setCurrentIndex(0);
    emit cap->activated(0);
    EXPECT_EQ(settings.config().rules.rules[0].connections, std::nullopt);
    EXPECT_EQ(pane->rows()[1]->cap()->currentIndex(), -1) << "a cap of 3 is none of the entries";
    // The unlisted cap shows as no selection, yet it survives the two writes made through the
    // other rule's row.
    EXPECT_EQ(settings.config().rules.rules[1].connections, 3);
}

TEST_F(RulesPaneTest, RemovingTakesTheRowAwayAndAGoneIdChangesNothing) {
    storeRules(three());
    auto pane = make();
    RillvaneUI::RuleRow* kept = pane->rows()[2];
    pane->rows()[1]->removeButton()->click();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(ids(published.back()), (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(pane->rows().size(), 2u);
    // The third row is now second: same object, new number.
    EXPECT_EQ(pane->rows()[1], kept);
    EXPECT_EQ(kept->number()->text(), QStringLiteral("2."));
    // Lets pending events run first, so the calls below reach a pane that has settled after the
    // removal.
    turn();
    pane->remove("gone");
    EXPECT_EQ(ids(settings.config()), (std::vector<std::string>{"a", "c"}));
    // read() has an answer for an unknown id too: a site rule with an empty site under that id.
    EXPECT_EQ(pane->read("gone"), Rule("gone", Rule::Match::site("")));
    // write() replaces an existing rule and never appends here, so a late write for a removed rule
    // cannot bring it back.
    pane->write(Rule("gone", Rule::Match::site("x.org")));
    EXPECT_EQ(ids(settings.config()), (std::vector<std::string>{"a", "c"}));
}

TEST_F(RulesPaneTest, TwoRulesWithOneIdEditTheFirstAndGoTogether) {
    storeRules({Rule("x", Rule::Match::site("one.org")), Rule("x", Rule::Match::site("two.org"))});
    auto pane = make();
    ASSERT_EQ(pane->rows().size(), 2u);
    EXPECT_EQ(pane->rows()[1]->field()->text(), QStringLiteral("two.org"));
    QTest::keyClicks(pane->rows()[1]->field(), QStringLiteral("x"));
    // Both rows carry the id x and a write goes to the first rule with that id. The text typed in
    // the second row, two.orgx, therefore lands in rule 0, and rule 1 keeps two.org.
    EXPECT_EQ(settings.config().rules.rules[0].match, Rule::Match::site("two.orgx"));
    EXPECT_EQ(settings.config().rules.rules[1].match, Rule::Match::site("two.org"));
    pane->rows()[0]->removeButton()->click();
    // Removal goes by id as well, so one click takes both rules away.
    EXPECT_TRUE(settings.config().rules.rules.empty());
    EXPECT_TRUE(pane->rows().empty());
    EXPECT_TRUE(pane->emptyNote()->isVisible());
}

TEST_F(RulesPaneTest, TheRowsLinesKeepTheirPartsTogetherAtEveryWidth) {
    storeRules({Rule("s", Rule::Match::site("downloads.example.org"), "~/Downloads/From the site", 4),
                Rule("e", Rule::Match::extensions({"dmg", "iso"}))});
    auto pane = make();
    RillvaneUI::RuleRow* site = pane->rows()[0];
    RillvaneUI::RuleRow* extensions = pane->rows()[1];
    // The parts may sit in different parents, so positions are taken relative to the window to be
    // comparable.
    const auto left = [](QWidget* part) { return part->mapTo(part->window(), QPoint(0, 0)).x(); };
    // This is the first column past the part, so left of one minus right of another is exactly the
    // gap between them.
    const auto right = [&](QWidget* part) { return left(part) + part->width(); };
    // The Rules pane's width in the default Settings window, then in wide ones.
    for (const int width : {510, 900, 1400}) {
        SCOPED_TRACE(width);
        pane->resize(width, 600);
        // The new width reaches the rows through the event loop; measuring before this turn could
        // read the old layout.
        turn();
        // The folder is shown whole where the line has room for it, and otherwise takes all the room there is:
        // the space before the connections is then at its least. Choose… comes right after it, the picker at its
        // natural size.
        QLabel* connections = nullptr;
        for (QLabel* each : site->findChildren<QLabel*>()) {
            connections = each->text() == QStringLiteral("Connections") ? each : connections;
        }
        ASSERT_NE(connections, nullptr);
        const auto top = [](QWidget* part) { return part->mapTo(part->window(), QPoint(0, 0)).y(); };
        // Of the three widths, 510 alone may take the first branch, and 900 or 1400 alone the
        // last. The middle branch, a folder shown shortened, is open to all of them but allows at
        // most 20 pixels before the connections label.
        if (site->connectionsBelow()) {
            // Too narrow for both on one line: the picker stands on its own line below the folder, which keeps
            // the folder line's room.
            EXPECT_LT(width, 900);
            EXPECT_GE(top(connections), top(site->choose()) + site->choose()->height());
            EXPECT_LE(right(site->cap()), right(site));
        } else if (site->folder()->shown() != site->folder()->path()) {
            EXPECT_LE(left(connections) - right(site->useUsualFolder()), 12 + 2 * 4) << "room left unused";
        } else {
            EXPECT_GE(width, 900) << "a wide window shows the whole folder";
        }
        EXPECT_LE(left(site->choose()) - right(site->folder()), 8) << "Choose… drifted from the folder";
        EXPECT_EQ(site->cap()->width(), site->cap()->sizeHint().width()) << "the picker is stretched";
        // This rule stores no folder, so the gap is measured from the usual-folder label.
        EXPECT_LE(left(extensions->choose()) - right(extensions->usualFolder()), 8);
        // Each field stays by its label, at most 240 wide.
        for (RillvaneUI::RuleRow* row : {site, extensions}) {
            QLineEdit* field = row->field();
            ASSERT_NE(field, nullptr);
            const QLabel* label = nullptr;
            for (QLabel* each : row->findChildren<QLabel*>()) {
                // Covers both rows: the site row's label is "From", the extensions row's is "Files
                // ending in".
                if (each->text() == QStringLiteral("From") || each->text() == QStringLiteral("Files ending in")) {
                    label = each;
                }
            }
            ASSERT_NE(label, nullptr);
            // The cast is there because left() takes a non-const pointer; the label is not
            // changed.
            EXPECT_LE(left(field) - (left(const_cast<QLabel*>(label)) + label->width()), 8)
                << "the field drifted from its label";
            EXPECT_LE(field->width(), 240);
        }
    }
}

TEST_F(RulesPaneTest, TwoRulesWithOneIdInAHandMadeFileAreEditedEachOnItsOwn) {
    // The same shared id as in the test that stores its rules directly, but read through
    // fromJson(). After that each row edits and removes its own rule.
    store(Config::fromJson(System::Json::parse(R"({"rules": [
        {"id": "x", "match": {"site": "one.org"}},
        {"id": "x", "match": {"site": "two.org"}}
    ]})")));
    auto pane = make();
    ASSERT_EQ(pane->rows().size(), 2u);
    QTest::keyClicks(pane->rows()[1]->field(), QStringLiteral("x"));
    EXPECT_EQ(settings.config().rules.rules[0].match, Rule::Match::site("one.org"));
    // Here the key typed in the second row reaches the second rule and leaves one.org alone.
    EXPECT_EQ(settings.config().rules.rules[1].match, Rule::Match::site("two.orgx"));
    pane->rows()[0]->removeButton()->click();
    ASSERT_EQ(settings.config().rules.rules.size(), 1u);
    EXPECT_EQ(settings.config().rules.rules[0].match, Rule::Match::site("two.orgx"));
    EXPECT_EQ(pane->rows().size(), 1u);
}

TEST_F(RulesPaneTest, AListReplacedElsewhereRedrawsThePane) {
    storeRules(three());
    auto pane = make();
    RillvaneUI::RuleRow* site = pane->rows()[2];
    // Rule c keeps its id but turns from a site into an extensions rule, a and b disappear, and n
    // is new.
    storeRules({Rule("c", Rule::Match::extensions({"mp3"})), Rule("n", Rule::Match::kind(FileKind::images))});
    ASSERT_EQ(pane->rows().size(), 2u);
    EXPECT_EQ(pane->rows()[0], site);
    // field() is asked for after the change, because the row outlives its old editor; a field
    // pointer taken before would not be the one on show.
    EXPECT_EQ(site->field()->text(), QStringLiteral("mp3")) << "a rule whose match changed kind gets a new editor";
    EXPECT_EQ(pane->rows()[1]->kind()->currentText(), QStringLiteral("Images"));
}

// Tab follows the reading order: each rule left to right, the rules top to bottom, then Add Rule; and a rule just
// added from the menu has its first field focused.
TEST_F(RulesPaneTest, TabFollowsTheReadingOrderAndANewRulesFirstFieldTakesTheFocus) {
    storeRules(three());
    auto pane = make();
    pane->activateWindow();
    // Tab moves the focus within an active window, so the test stops here if the pane does not
    // become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    const auto& rows = pane->rows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<QWidget*> expected;
    for (const RillvaneUI::RuleRow* row : rows) {
        for (QWidget* part : row->tabOrder()) {
            // Tab passes over hidden and disabled parts, such as the first rule's earlier button,
            // so they are left out of the expected path.
            if (part->isVisibleTo(pane.get()) && part->isEnabled()) {
                expected.push_back(part);
            }
        }
    }
    expected.push_back(pane->addRule());
    ASSERT_EQ(expected.front(), rows[0]->kind());
    expected.front()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    // Starts at 1 because the first part already has the focus: n parts need n - 1 presses.
    for (std::size_t step = 1; step < expected.size(); ++step) {
        // Sent to whichever widget has the focus now, so one wrong stop shows up in the rest of
        // the path too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);

    // Puts the focus away from the rows, so that it can reach the new field only if adding the
    // rule moves it there.
    pane->addRule()->setFocus();
    item(*pane, QString::fromUtf8("From a Site…"))->trigger();
    ASSERT_EQ(pane->rows().size(), 4u);
    EXPECT_EQ(QApplication::focusWidget(), pane->rows().back()->field()) << "the new rule's From field";
    // Adds a second rule while the focus is in the previous one's field. A kind rule has no text
    // field, so its picker takes the focus.
    item(*pane, QStringLiteral("Archives"))->trigger();
    EXPECT_EQ(QApplication::focusWidget(), pane->rows().back()->kind()) << "the new rule's kind";
}

} // namespace
