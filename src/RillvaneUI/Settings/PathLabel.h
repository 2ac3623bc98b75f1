#pragma once

#include <QWidget>

namespace RillvaneUI {

// A path on one line, shortened in the middle when it does not fit, keeping its beginning and its end.
class PathLabel final : public QWidget {
    Q_OBJECT

public:
    explicit PathLabel(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const { return path_; }
    // The text as it is drawn at the present width.
    QString shown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
};

} // namespace RillvaneUI
