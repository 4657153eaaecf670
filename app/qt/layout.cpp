#include "app/qt/layout.h"

#include "app/shell/display_text.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cmath>

namespace isp {

QSize DesignLayout::Needed(QWidget* w) {
    const QFontMetrics fm(w->font());
    const int textHeight = fm.height();
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        const int width = fm.horizontalAdvance(QString(b->text()).remove('&')) + 12;
        return {width, textHeight + 6};
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        // The indicator and its spacing, then the text.
        const QSize hint = w->sizeHint();
        return {hint.width(), std::max(textHeight + 2, 13)};
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->wordWrap() || l->text().isEmpty()) return {0, textHeight};
        return {fm.horizontalAdvance(l->text()) + 2, textHeight};
    }
    if (qobject_cast<QComboBox*>(w)) return {0, textHeight + 4};
    return {};
}

void DesignLayout::apply() {
    sx_ = sy_ = 1.0;
    for (const auto& p : places_) {
        // Controls that are hidden on purpose do not widen the design.
        if (p.widget->isHidden() && p.widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        const QSize need = Needed(p.widget);
        if (need.width() > 0 && p.design.width() > 0)
            sx_ = std::max(sx_, double(need.width()) / p.design.width());
        if (need.height() > 0 && p.design.height() > 0)
            sy_ = std::max(sy_, double(need.height()) / p.design.height());
    }
    sx_ = std::min(sx_, 3.0);
    sy_ = std::min(sy_, 3.0);
    for (const auto& p : places_) p.widget->setGeometry(map(p.design));
}

QRect DesignLayout::map(const QRect& d) const {
    const int x0 = int(std::lround(d.x() * sx_)), y0 = int(std::lround(d.y() * sy_));
    const int x1 = int(std::lround((d.x() + d.width()) * sx_));
    const int y1 = int(std::lround((d.y() + d.height()) * sy_));
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QSize DesignLayout::map(int width, int height) const {
    return {int(std::lround(width * sx_)), int(std::lround(height * sy_))};
}

QString UiText(const std::string& text) { return QString::fromStdString(DisplayText(text, true)); }

QFont FixedPitchFont(int pointSize, int pixelSize, bool bold) {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    if (!QFontInfo(f).fixedPitch()) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    else f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

}  // namespace isp
