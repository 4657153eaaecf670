#include "app/qt/layout.h"

#include "app/qt/tam_status.h"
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

QSize DesignLayout::Needed(QWidget* w, int lines) {
    if (auto* panel = qobject_cast<TAMStatus*>(w)) return panel->designSize();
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
        // Measured as the label draws its text: every line of it, and at least the designed
        // number of lines. Whole-pixel metrics would round a line's ascent and descent down.
        QStringList rows = l->text().split(QLatin1Char('\n'));
        while (rows.size() < lines) rows << QStringLiteral(" ");
        const QRectF drawn = QFontMetricsF(l->font()).boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop,
                                                                   rows.join(QLatin1Char('\n')));
        const int height = static_cast<int>(std::ceil(drawn.height()));
        if (l->wordWrap() || l->text().isEmpty()) return {0, height};
        return {static_cast<int>(std::ceil(drawn.width())) + 2, height};
    }
    if (qobject_cast<QComboBox*>(w)) return {0, textHeight + 4};
    return {};
}

void DesignLayout::apply() {
    scale_.reset();
    for (const auto& p : places_) {
        // Controls that are hidden on purpose do not widen the design.
        if (p.widget->isHidden() && p.widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) continue;
        const QSize need = Needed(p.widget, p.lines);
        scale_.need({p.design.x(), p.design.y(), p.design.width(), p.design.height()}, {need.width(), need.height()});
    }
    for (const auto& p : places_) p.widget->setGeometry(map(p.design));
}

QRect DesignLayout::map(const QRect& d) const {
    const DesignRect r = scale_.map({d.x(), d.y(), d.width(), d.height()});
    return QRect(r.x, r.y, r.width, r.height);
}

QSize DesignLayout::map(int width, int height) const {
    const PixelSize s = scale_.map(width, height);
    return {s.width, s.height};
}

QString UiText(const std::string& text) { return QString::fromStdString(DisplayText(text, true)); }

namespace {

// A font is fixed pitch when it draws narrow and wide characters, plain and bold, with one
// advance. What the font's files or fontconfig say about its spacing is not enough: some
// monospaced families are not marked so, and an alias such as "monospace" may lead to a
// proportional family.
bool DrawsFixedPitch(QFont font) {
    font.setPixelSize(20);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics fm(font), bm(bold);
    const int advance = fm.horizontalAdvance(QLatin1Char('i'));
    for (const QChar c : QStringLiteral("W.M0 "))
        if (fm.horizontalAdvance(c) != advance || bm.horizontalAdvance(c) != advance) return false;
    return advance > 0;
}

// The family that fixed-pitch texts are drawn in, chosen once per process: the first candidate
// that draws fixed pitch, in the order "Courier New" asked for as a typewriter font, the system's
// fixed font, fontconfig's "monospace", then the installed scalable families (those marked fixed
// pitch first; a bitmap family has only the sizes it was drawn in). Without any, the first
// candidate stands.
QString FixedPitchFamily() {
    static const QString family = [] {
        QFont courier(QStringLiteral("Courier New"));
        courier.setStyleHint(QFont::TypeWriter);
        courier.setFixedPitch(true);
        QFont monospace(QStringLiteral("monospace"));
        monospace.setStyleHint(QFont::TypeWriter);
        for (const QFont& f : {courier, QFontDatabase::systemFont(QFontDatabase::FixedFont), monospace})
            if (DrawsFixedPitch(f)) return QFontInfo(f).family();
        QStringList installed = QFontDatabase::families();
        std::stable_partition(installed.begin(), installed.end(),
                              [](const QString& name) { return QFontDatabase::isFixedPitch(name); });
        for (const QString& name : installed)
            if (QFontDatabase::isSmoothlyScalable(name) && DrawsFixedPitch(QFont(name)))
                return QFontInfo(QFont(name)).family();
        return QFontInfo(courier).family();
    }();
    return family;
}

}  // namespace

QFont FixedPitchFont(int pointSize, int pixelSize, bool bold) {
    QFont f(FixedPitchFamily());
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    if (pixelSize > 0) f.setPixelSize(pixelSize);
    else f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

}  // namespace isp
