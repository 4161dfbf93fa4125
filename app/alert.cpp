#include "app/alert.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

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
    box->setIcon(style == Style::Informational ? QMessageBox::Information : QMessageBox::NoIcon);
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
        if (!completion)
            return;
        const QAbstractButton *clicked = box->clickedButton();
        completion(clicked ? clicked->property(responseProperty).toInt() : firstButton);
    });
    box->open();
    return box;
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
