/*
 * Paints the label's text cut at its right end with "…" to fit the contents width, keeps the whole
 * text in the tooltip, and lets the field shrink to four ellipsis widths.
 */
#include "StatusLabel.h"

#include <QPainter>
#include <QStyle>

void TStatusLabel::SetFullText(const QString& AText) {
  setText(AText);
  setToolTip(AText);
}

QString TStatusLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize TStatusLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, QLabel::minimumSizeHint().height()};
}

void TStatusLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), ShownText(),
                        foregroundRole());
}
