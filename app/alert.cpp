#include "app/alert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {
constexpr char responseProperty[] = "plenmoorResponse";
}

namespace Alert {

QMessageBox *present(QWidget *window, Style style, const QString &message, const QString &informative,
                     const QStringList &buttons, std::function<void(int)> completion)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(style == Style::Informational ? QMessageBox::Information
                 : style == Style::Warning     ? QMessageBox::Warning
                                               : QMessageBox::NoIcon);
    box->setText(message);
    box->setInformativeText(informative);
    box->setTextFormat(Qt::PlainText);

    const QStringList titles = buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The first button is the default one, as on an alert sheet.
        auto *button = box->addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        button->setProperty(responseProperty, firstButton + int(i));
        if (i == 0)
            box->setDefaultButton(button);
    }
    box->setEscapeButton(box->buttons().constFirst());

    QObject::connect(box, &QMessageBox::finished, box, [box, completion = std::move(completion)] {
        // The keyboard goes back to what the alert was over (a panel, say), which a desktop does
        // not always do by itself; Escape then reaches that panel again.
        if (QWidget *over = box->parentWidget(); over && over->window()->isVisible())
            over->window()->activateWindow();
        if (!completion)
            return;
        const QAbstractButton *clicked = box->clickedButton();
        completion(clicked ? clicked->property(responseProperty).toInt() : firstButton);
    });
    // Qt places a dialog by its parent's frame, which is unknown until the desktop has mapped the
    // window; placing it here keeps it on the window whenever that is known.
    centreOn(box, window ? window->window() : nullptr);
    box->open();
    return box;
}

void setDetails(QMessageBox *box, const QString &details)
{
    if (details.isEmpty())
        return;
    // The escape button set by present() stays: the details button does not take it over.
    box->setDetailedText(details);
    centreOn(box, box->parentWidget() ? box->parentWidget()->window() : nullptr);
}

void centreOn(QWidget *dialog, const QWidget *window)
{
    if (!window || !window->isVisible())
        return;
    dialog->adjustSize();
    const QRect frame = window->frameGeometry();
    QRect placed(QPoint(), dialog->frameGeometry().size());
    placed.moveCenter(frame.center());
    // Below the title bar of its window, as a sheet would be.
    placed.moveTop(std::max(placed.top(), window->geometry().top()));
    dialog->move(placed.topLeft());
}

int responseOf(const QMessageBox *box, const QString &title)
{
    for (const QAbstractButton *button : box->buttons()) {
        if (button->text() == title)
            return button->property(responseProperty).toInt();
    }
    return 0;
}

} // namespace Alert
