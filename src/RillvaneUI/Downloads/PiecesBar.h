#pragma once

#include "RillvaneCore/Piece.h"

#include <QWidget>
#include <cstdint>
#include <optional>

namespace RillvaneUI {

// The bar of a download's pieces, painted in one pass: a base fill, each piece's done part in the accent colour
// from its start, and a thin line where each piece after the first starts.
class PiecesBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 22;

    explicit PiecesBar(QWidget* parent = nullptr);

    void show(RillvaneCore::PieceList pieces, std::optional<std::int64_t> size, bool finished);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RillvaneCore::PieceList pieces_;
    std::optional<std::int64_t> size_;
    bool finished_ = false;
};

} // namespace RillvaneUI
