#include "transcode/outputfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Restores the process umask when a test row ends, however it ends.
class UmaskGuard final
{
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_previous); }
    UmaskGuard(const UmaskGuard &) = delete;
    UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
    mode_t m_previous;
};

} // namespace

class TestOutputFile final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void temporaryBeside_data();
    void temporaryBeside();
    void temporaryNamesDiffer();
    void temporaryFailure_data();
    void temporaryFailure();
    void commitReplaces();
    void commitFailure();
    void sameFile_data();
    void sameFile();

private:
    QTemporaryDir m_dir;
};

void TestOutputFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("x")), "x"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("y")), "x"));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("dir")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("dir/x")), "x"));
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("x")), m_dir.filePath(QStringLiteral("link to x"))));
    QVERIFY(::link(QFile::encodeName(m_dir.filePath(QStringLiteral("x"))).constData(),
                   QFile::encodeName(m_dir.filePath(QStringLiteral("hard x"))).constData()) == 0);
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("gone")), m_dir.filePath(QStringLiteral("dangling"))));
}

void TestOutputFile::temporaryBeside_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    // QTemporaryFile would give 0600 in every row.
    QTest::newRow("usual umask") << QStringLiteral("Resized video.mp4") << 022 << 0644;
    QTest::newRow("group-writable umask") << QStringLiteral("Resized.mp4") << 002 << 0664;
    QTest::newRow("private umask") << QStringLiteral("Resized.mp4") << 077 << 0600;
    QTest::newRow("existing output") << QStringLiteral("x") << 022 << 0644;
    QTest::newRow("very long name") << QString(250, u'n') + QStringLiteral(".mp4") << 022 << 0644;
}

void TestOutputFile::temporaryBeside()
{
    QFETCH(QString, name);
    QFETCH(int, mask);
    QFETCH(int, mode);
    const QString output = m_dir.filePath(name);
    const UmaskGuard guard{mode_t(mask)};

    QString error;
    const QString temp = OutputFile::createTemporaryBeside(output, &error);
    QVERIFY2(!temp.isEmpty(), qPrintable(error));
    const QFileInfo info(temp);
    QCOMPARE(info.absolutePath(), QFileInfo(output).absolutePath());
    QVERIFY(temp.endsWith(u".mp4"));
    QVERIFY(info.fileName().startsWith(u'.'));
    QVERIFY(info.isFile());
    QCOMPARE(info.size(), 0);
    QVERIFY(temp != output);

    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(temp).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), mode);
    QVERIFY(QFile::remove(temp));
}

void TestOutputFile::temporaryNamesDiffer()
{
    const QString output = m_dir.filePath(QStringLiteral("twice.mp4"));
    const QString first = OutputFile::createTemporaryBeside(output);
    const QString second = OutputFile::createTemporaryBeside(output);
    QVERIFY(!first.isEmpty());
    QVERIFY(!second.isEmpty());
    QVERIFY(first != second);
    QVERIFY(!QFileInfo::exists(output));
    QFile::remove(first);
    QFile::remove(second);
}

void TestOutputFile::temporaryFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder missing") << QStringLiteral("missing");
    QTest::newRow("folder is a file") << QStringLiteral("file");
    QTest::newRow("folder not writable") << QStringLiteral("readonly");
    QTest::newRow("no path") << QStringLiteral("empty");
}

void TestOutputFile::temporaryFailure()
{
    QFETCH(QString, kind);
    QString output;
    if (kind == u"missing") {
        output = m_dir.filePath(QStringLiteral("no such folder/Resized.mp4"));
    } else if (kind == u"file") {
        output = m_dir.filePath(QStringLiteral("x/Resized.mp4"));
    } else if (kind == u"readonly") {
        if (::geteuid() == 0)
            QSKIP("root may write into a folder of mode 0500");
        const QString folder = m_dir.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        output = folder + QStringLiteral("/Resized.mp4");
    }

    QString error;
    QCOMPARE(OutputFile::createTemporaryBeside(output, &error), QString());
    QVERIFY(!error.isEmpty());
    if (!output.isEmpty())
        QCOMPARE(QDir(QFileInfo(output).path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

void TestOutputFile::commitReplaces()
{
    const QString output = m_dir.filePath(QStringLiteral("replace me.mp4"));
    QVERIFY(writeFile(output, "old"));
    QFile oldHandle(output);
    QVERIFY(oldHandle.open(QIODevice::ReadOnly));

    const QString temp = OutputFile::createTemporaryBeside(output);
    QVERIFY(!temp.isEmpty());
    QVERIFY(writeFile(temp, "new"));
    QString error;
    QVERIFY2(OutputFile::commit(temp, output, &error), qPrintable(error));

    QCOMPARE(contentOf(output), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(temp));
    // Renamed over, not written into: a reader of the old file still sees it whole.
    QCOMPARE(oldHandle.readAll(), QByteArray("old"));
}

void TestOutputFile::commitFailure()
{
    const QString output = m_dir.filePath(QStringLiteral("kept.mp4"));
    QVERIFY(writeFile(output, "kept"));
    QString error;
    QVERIFY(!OutputFile::commit(m_dir.filePath(QStringLiteral(".no such temp.mp4")), output, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(contentOf(output), QByteArray("kept"));

    error.clear();
    const QString temp = OutputFile::createTemporaryBeside(output);
    QVERIFY(!OutputFile::commit(temp, m_dir.filePath(QStringLiteral("no such folder/out.mp4")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo::exists(temp));
    QFile::remove(temp);
}

void TestOutputFile::sameFile_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("same path") << QStringLiteral("x") << QStringLiteral("x") << true;
    QTest::newRow("symbolic link") << QStringLiteral("x") << QStringLiteral("link to x") << true;
    QTest::newRow("hard link") << QStringLiteral("hard x") << QStringLiteral("x") << true;
    QTest::newRow("dot component") << QStringLiteral("dir/./x") << QStringLiteral("dir/x") << true;
    QTest::newRow("dot-dot component") << QStringLiteral("dir/../x") << QStringLiteral("x") << true;
    QTest::newRow("same content, other file") << QStringLiteral("x") << QStringLiteral("y") << false;
    QTest::newRow("same name, other folder") << QStringLiteral("x") << QStringLiteral("dir/x") << false;
    QTest::newRow("missing file") << QStringLiteral("gone") << QStringLiteral("gone") << false;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << QStringLiteral("dangling") << false;
    QTest::newRow("one missing") << QStringLiteral("x") << QStringLiteral("gone") << false;
}

void TestOutputFile::sameFile()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(OutputFile::isSameFile(m_dir.filePath(a), m_dir.filePath(b)), same);
    QCOMPARE(OutputFile::isSameFile(m_dir.filePath(b), m_dir.filePath(a)), same);
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "test_outputfile.moc"
