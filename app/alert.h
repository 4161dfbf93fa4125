#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

// A window-modal message box standing in for an alert sheet. Buttons answer
// 1000, 1001, … in the order added; without buttons there is one "OK".
namespace Alert {

enum class Style { Default, Informational, Warning };

inline constexpr int firstButton = 1000;

QMessageBox *present(QWidget *window, Style style, const QString &message, const QString &informative,
                     const QStringList &buttons = {}, std::function<void(int response)> completion = {});

// Puts `details` behind the alert's "Show Details…" button (for logs); empty adds nothing.
void setDetails(QMessageBox *box, const QString &details);

// Centres `dialog` on `window`'s frame; a window that is not placed yet leaves it alone.
void centreOn(QWidget *dialog, const QWidget *window);

// The answer a shown alert would give for its button `title` (tests and keyboard use).
int responseOf(const QMessageBox *box, const QString &title);

} // namespace Alert
