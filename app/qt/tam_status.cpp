#include "app/qt/tam_status.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>

#include <algorithm>

#include "app/qt/layout.h"

namespace isp {
namespace {

Rgb ToRgb(const QColor& c) {
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue())};
}
QColor ToQ(Rgb c) { return QColor(c.r, c.g, c.b); }

// One byte of a line as a character: Latin-1, with control bytes shown as a middle dot.
QChar Cell(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x20 || (b >= 0x7F && b < 0xA0)) return QChar(0xB7);
    return QChar(b);
}

}  // namespace

TAMStatus::TAMStatus(StatusPanel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    AMinit();
}

void TAMStatus::AMinit() {
    const QPalette pal = palette();
    colours_ = MakePanelColours(ToRgb(pal.color(QPalette::Button)), ToRgb(pal.color(QPalette::ButtonText)));
    font_ = FixedPitchFont(12);
    AMclear();
}

void TAMStatus::setFontPointSize(int points) {
    font_.setPointSize(points);
}

QSize TAMStatus::cell() const {
    // A line is as high as the font's ascent and descent, or its line spacing where the font
    // asks for more, so that the lines of any font neither touch nor overlap.
    const QFontMetrics fm(font_);
    return {std::max(1, fm.horizontalAdvance(QLatin1Char(' '))), std::max({1, fm.height(), fm.lineSpacing()})};
}

QSize TAMStatus::designSize() const {
    const QSize c = cell();
    return {kDesignColumns * c.width(), kDesignRows * c.height()};
}

void TAMStatus::AMclear() {
    bold_ = font_;
    bold_.setBold(true);
    const QFontMetrics fm(font_);
    const QSize c = cell();
    charWidth_ = c.width();
    lineHeight_ = c.height();
    // The text sits in the middle of a line that is higher than the font.
    baseline_ = (lineHeight_ - fm.height()) / 2 + fm.ascent();
    measured_ = size();
    model_.setGeometry(std::min(width() / charWidth_, StatusPanel::kMaxColumns),
                       std::min(height() / lineHeight_, StatusPanel::kMaxRows));
    refresh();
}

void TAMStatus::refresh() {
    render();
    update();
}

void TAMStatus::resizeEvent(QResizeEvent*) {
    if (size() != measured_) AMclear();
}

void TAMStatus::render() {
    if (image_.size() != size()) image_ = QImage(size(), QImage::Format_RGB32);
    if (image_.isNull()) return;
    image_.fill(ToQ(colours_.background));
    QPainter p(&image_);
    p.setBackgroundMode(Qt::TransparentMode);
    const int current = model_.count() - 1;
    for (int i = 0; i < model_.count(); ++i) {
        const std::string& line = model_.line(i);
        const int y = i * lineHeight_;
        if (i == current && model_.barPercentage() >= 0) {
            // The progress line is drawn in one piece, then the part not done yet is shaded by
            // AND-ing the shade colour into every pixel row but the first and the last.
            p.setFont(font_);
            p.setPen(ToQ(colours_.text));
            QString s;
            for (char c : line) s += Cell(c);
            p.drawText(0, y + baseline_, s);
            const int from = width() * model_.barPercentage() / 100;
            if (from < width()) {
                p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
                p.setPen(QPen(ToQ(colours_.shade), 1));
                for (int row = 1; row < lineHeight_ - 1; ++row) p.drawLine(from, y + row, width() - 1, y + row);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            continue;
        }
        const auto& attrs = model_.attrs(i);
        for (size_t k = 0; k < line.size(); ++k) {
            if (line[k] == ' ') continue;
            const uint8_t a = attrs[k];
            p.setFont(AttrBold(a) ? bold_ : font_);
            p.setPen(ToQ(AttrColour(colours_, a)));
            p.drawText(static_cast<int>(k) * charWidth_, y + baseline_, QString(Cell(line[k])));
        }
    }
}

void TAMStatus::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (image_.size() != size()) render();
    p.drawImage(0, 0, image_);
}

QString TAMStatus::toolTipAt(QPoint at) const {
    if (lineHeight_ <= 0 || at.y() < 0) return {};
    const int i = at.y() / lineHeight_;
    if (i >= model_.count() || !model_.lineCut(i)) return {};
    QString s;
    for (char c : model_.wholeLine(i)) s += Cell(c);
    return s;
}

bool TAMStatus::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(e);
}

}  // namespace isp
