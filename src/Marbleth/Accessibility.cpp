#include "Marbleth/Accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QString>
#include <QWidget>

namespace Marbleth::Accessibility {
namespace {

// A combo box named by its accessible name, its shown text its value, which opens its list when pressed.
class NamedComboBox final : public QAccessibleWidget {
public:
    explicit NamedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    // Without a name of its own (one may come after the interface is made), the shown text, as Qt has it.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || (kind == QAccessible::Name && box()->accessibleName().isEmpty())) {
            return box()->currentText();
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == showMenuAction() || action == pressAction()) {
            box()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (className == QLatin1String("QComboBox")) {
        // An editable box is named by its text as Qt has it.
        auto* box = static_cast<QComboBox*>(widget);
        return box->isEditable() ? nullptr : new NamedComboBox(box);
    }
    // Asked for the most derived class first: a window of the application's own kind of widget or scroll area.
    if (widget->windowType() == Qt::Window && (className == QLatin1String(widget->metaObject()->className())) &&
        (widget->metaObject()->superClass() == &QWidget::staticMetaObject ||
         qobject_cast<QAbstractScrollArea*>(widget) != nullptr)) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

} // namespace

void install() {
    QAccessible::installFactory(factory);
}

} // namespace Marbleth::Accessibility
