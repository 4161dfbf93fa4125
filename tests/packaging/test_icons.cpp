/*
 * Draws icons from the program's own resources and checks that something visible comes out. A data
 * row gives a name and a size, which the test turns into a resource path and a square pixmap.
 * Pixels that are not fully transparent are then counted against a share of the area.
 */
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

// The window asks for these by name, falling back to the bundled copies.
class TestIcons final : public QObject
{
    Q_OBJECT

private slots:
    void bundledIconDraws_data();
    void bundledIconDraws();
};

void TestIcons::bundledIconDraws_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::newRow("application") << QStringLiteral(PLENMOOR_APP_ID) << 128;
    QTest::newRow("application small") << QStringLiteral(PLENMOOR_APP_ID) << 16;
    QTest::newRow("open") << QStringLiteral("document-open") << 24;
    QTest::newRow("save") << QStringLiteral("document-save") << 24;
    QTest::newRow("help") << QStringLiteral("help-contents") << 24;
}

void TestIcons::bundledIconDraws()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    QVERIFY2(QFile::exists(path), qPrintable(path));

    // Null without the SVG icon engine, and fully transparent if the drawing is broken.
    const QIcon icon(path);
    const QImage image = icon.pixmap(QSize(size, size)).toImage();
    QVERIFY2(!image.isNull(), "no SVG icon engine");
    QCOMPARE(image.size(), QSize(size, size));
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0;
    // Integer division: 16 by 16 gives 256 / 10 = 25, so at least 26 visible pixels are needed
    // there.
    QVERIFY2(opaque > size * size / 10, qPrintable(QString::number(opaque)));
}

QTEST_MAIN(TestIcons)
#include "test_icons.moc"
