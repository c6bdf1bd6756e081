// A field of the status bar: a text that does not fit ends in "…", and the whole text is in the
// field's tooltip.
#pragma once

#include <QLabel>

class TStatusLabel final : public QLabel {
public:
  explicit TStatusLabel(QWidget* AParent = nullptr) : QLabel(AParent) {}
  // Sets the text and the tooltip that holds it whole.
  void SetFullText(const QString& AText);
  // The text as far as it is shown ("…" at its end when cut).
  QString ShownText() const;
  // The field may be made narrower than its text: it is then cut with "…".
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
};
