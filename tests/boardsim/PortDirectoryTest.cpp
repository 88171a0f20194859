/*
 * Tests PortDirectory on its own, without a running simulator: which folder it chooses, how it
 * creates and vets that folder, and how it places and removes links. The choice is tested with a
 * made-up environment and user id, the rest on real files in temporary folders. The link targets
 * are plain names that need not exist, so the checks read the links and do not open them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "boardsim/PortDirectory.h"

using tolvane::boardsim::PortDirectory;

namespace {

// Reads the link without following it, so a target that does not exist is reported just the same;
// a path that is no link gives a null string.
QString linkTarget(const QString& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(path.toLocal8Bit().constData(), buffer.data(), buffer.size());
    return length < 0 ? QString() : QString::fromLocal8Bit(buffer.data(), length);
}

}  // namespace

class PortDirectoryTest : public QObject {
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void createsPrivateFolders();
    void fallbackFolderMustBePrivate_data();
    void fallbackFolderMustBePrivate();
    void linkLifecycle();
};

void PortDirectoryTest::resolve_data() {
    QTest::addColumn<QString>("explicitDir");
    QTest::addColumn<QString>("portDirEnv");
    QTest::addColumn<QString>("runtimeEnv");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fallback");

    // Each row drops the strongest source of the row before, which shows the order of precedence
    // one step at a time.
    QTest::newRow("option wins") << "/opt/p"
                                 << "/env/p"
                                 << "/run/user/7"
                                 << "/opt/p" << false;
    QTest::newRow("env over runtime") << ""
                                      << "/env/p"
                                      << "/run/user/7"
                                      << "/env/p" << false;
    // The first two sources are used as given, whereas the runtime folder is shared with other
    // programs and gets a subfolder appended.
    QTest::newRow("runtime dir") << ""
                                 << ""
                                 << "/run/user/7"
                                 << "/run/user/7/tolvane/ports" << false;
    QTest::newRow("fallback") << ""
                              << ""
                              << ""
                              << "/tmp/tolvane-1234/ports" << true;
}

void PortDirectoryTest::resolve() {
    QFETCH(QString, explicitDir);
    QFETCH(QString, portDirEnv);
    QFETCH(QString, runtimeEnv);
    QFETCH(QString, expected);
    QFETCH(bool, fallback);

    // Empty strings stand for set-but-empty variables, which must count as unset.
    const std::map<std::string, std::string> env{{"TOLVANE_PORT_DIR", portDirEnv.toStdString()},
                                                 {"XDG_RUNTIME_DIR", runtimeEnv.toStdString()}};
    // Has the shape of getenv(): null for an unknown name, otherwise a pointer that stays valid as
    // long as env, which outlives the call.
    const auto lookup = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    // Starts as the opposite of what is expected, so the check fails if resolve() leaves the flag
    // untouched.
    bool usedFallback = !fallback;
    QCOMPARE(QString::fromStdString(
                 PortDirectory::resolve(explicitDir.toStdString(), lookup, 1234, &usedFallback)),
             expected);
    QCOMPARE(usedFallback, fallback);
}

void PortDirectoryTest::createsPrivateFolders() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const std::string dir = temp.filePath("a/b/ports").toStdString();
    std::string error;
    QVERIFY2(PortDirectory::ensure(dir, error), error.c_str());
    // The parents created on the way have to be private as well, not just the last folder.
    for (const char* part : {"a", "a/b", "a/b/ports"}) {
        struct stat info {};
        QCOMPARE(::stat(temp.filePath(part).toLocal8Bit().constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);
    }
    // The folder exists by now; a second call has to accept it.
    QVERIFY2(PortDirectory::ensure(dir, error), error.c_str());

    // A plain file where a parent folder is needed cannot be worked around, so the call has to
    // fail and say why.
    QFile blocker(temp.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QVERIFY(!PortDirectory::ensure(temp.filePath("file/ports").toStdString(), error));
    QVERIFY(!error.empty());
}

void PortDirectoryTest::fallbackFolderMustBePrivate_data() {
    QTest::addColumn<bool>("fallback");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("usable");
    const uint self = ::getuid();
    // Root passes every permission check, so the folder is given away to show whose it is.
    const uint stranger = 65534;
    QTest::newRow("own, private") << true << self << 0700 << true;
    // Reading by others is accepted; it is write access by others, as in the 0770 row, that makes
    // a folder unusable.
    QTest::newRow("own, readable by all") << true << self << 0755 << true;
    QTest::newRow("another user's, open to all") << true << stranger << 0777 << false;
    QTest::newRow("another user's, private") << true << stranger << 0700 << false;
    QTest::newRow("own, writable by group") << true << self << 0770 << false;
    // The same stranger's folder that is refused as a fallback is accepted when the user chose it,
    // so the owner and mode rules hold for the fallback alone.
    QTest::newRow("named by the user") << false << stranger << 0777 << true;
}

void PortDirectoryTest::fallbackFolderMustBePrivate() {
    QFETCH(bool, fallback);
    QFETCH(uint, owner);
    QFETCH(int, mode);
    QFETCH(bool, usable);
    if (owner != ::getuid() && ::geteuid() != 0) QSKIP("needs root to give a folder away");

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // The vetted folder is the parent; "ports" below it does not exist yet and is left for
    // ensure() to create.
    const QByteArray planted = temp.filePath("tolvane-7").toLocal8Bit();
    QCOMPARE(::mkdir(planted.constData(), 0700), 0);
    QCOMPARE(::chown(planted.constData(), owner, ::getgid()), 0);
    // mkdir() applies the umask, chmod() does not: with a umask of 022, a request for 0770 would
    // end up as 0750 and the group-writable row would test nothing.
    QCOMPARE(::chmod(planted.constData(), mode_t(mode)), 0);

    std::string error;
    QCOMPARE(PortDirectory::ensure((planted + "/ports").toStdString(), error, fallback), usable);
    // The message has to name the parent that was refused, not the "ports" folder that was asked
    // for.
    if (!usable) QVERIFY2(QString::fromStdString(error).contains(planted + ": "), error.c_str());
}

void PortDirectoryTest::linkLifecycle() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const std::string dir = temp.path().toStdString();
    const QString link = temp.filePath("COM3");
    std::string error;

    // A leftover link from a board that died is replaced.
    QVERIFY(QFile::link("/dev/pts/999999", link));
    QVERIFY2(PortDirectory::registerLink(dir, "COM3", "/dev/pts/5", error), error.c_str());
    QCOMPARE(linkTarget(link), QStringLiteral("/dev/pts/5"));
    // Shows that replacing the link leaves no helper file behind. QDir::System is needed because
    // Qt lists dangling links just with that filter, and Hidden brings in dot files.
    QCOMPARE(
        QDir(temp.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"COM3"});

    // A newer board took the name over: the old one must leave that link alone.
    QVERIFY2(PortDirectory::registerLink(dir, "COM3", "/dev/pts/6", error), error.c_str());
    // Ownership is decided by the link's target: it points at /dev/pts/6, so a request made for
    // /dev/pts/5 returns false and changes nothing.
    QVERIFY(!PortDirectory::removeLinkIfOwned(link.toStdString(), "/dev/pts/5"));
    QCOMPARE(linkTarget(link), QStringLiteral("/dev/pts/6"));
    QVERIFY(PortDirectory::removeLinkIfOwned(link.toStdString(), "/dev/pts/6"));
    // Asks for the link itself, since exists() follows it and would be false for a dangling one
    // that is still there.
    QVERIFY(!QFileInfo(link).isSymLink());

    // Never clobber something that is not a link.
    QFile regular(temp.filePath("COM4"));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.write("keep");
    regular.close();
    QVERIFY(!PortDirectory::registerLink(dir, "COM4", "/dev/pts/5", error));
    QVERIFY(!QFileInfo(regular.fileName()).isSymLink());
    // Four bytes, the length of "keep": the file was neither replaced nor emptied.
    QCOMPARE(QFileInfo(regular.fileName()).size(), 4);
}

QTEST_GUILESS_MAIN(PortDirectoryTest)
#include "PortDirectoryTest.moc"
