/*
 * Sets up, for each test, a fresh backups folder made the engine's alternative backup location and
 * a metadata stack with one account, then makes document revisions whose folders already exist on
 * disk. SetUp must run before any other member, since every helper reads the stack or the account
 * folder it fills in. Scripts run in a separate Python process and come back as an exit code with
 * merged output.
 */
#include "WriterFixture.h"

#include "DataObjectsTestSupport.h"
#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// The only account; every revision is made under it.
const QString Jo = QStringLiteral("jo@example.com");

} // namespace

WriterFixture::WriterFixture() = default;
WriterFixture::~WriterFixture() = default;

TDWEngineContext &WriterFixture::engine() const
{
    return *m_stack->engine;
}

void WriterFixture::SetUp()
{
    m_backupFolder = tdwtest::freshDir(QStringLiteral("backups"));
    m_stack = std::make_unique<dotest::MetadataStack>();
    // The altbackuploc default points backups at the fresh folder, so each test's files start from
    // empty.
    m_stack->engine->defaults().setString(m_backupFolder, QStringLiteral("altbackuploc"));
    m_stack->addAccount(Jo, {Contacts, Calendar, Tasks});
    const TDWAccount::Ptr account = TDWAccount::byUsername(Jo, *m_stack->moc, nullptr);
    ASSERT_TRUE(account);
    // Kept so that document folders can be built under the account's folder.
    m_accountDir = account->dirPath();
}

TDWDocRev::Ptr WriterFixture::revision(const QString &name, const QString &xml, const QString &title)
{
    const TDWDocRev::Ptr rev = revision(Contacts, QStringLiteral("contact"), name, QStringLiteral("vcf"));
    rev->setTitle(title);
    rev->setXmlString(xml);
    return rev;
}

TDWDocRev::Ptr WriterFixture::revision(const QString &service, const QString &docType, const QString &name, const QString &extension)
{
    const TDWPersistentStorePtr store = m_stack->store(Jo, service);
    EXPECT_TRUE(store);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*m_stack->moc, store);
    doc->setDocId(name);
    doc->setService(service);
    doc->setAccountUsername(Jo);
    doc->setDocType(docType);
    doc->setDirPath(m_accountDir + u'/' + name);
    const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*m_stack->moc, store);
    rev->setDoc(doc);
    rev->setTitle(name);
    rev->setLatest(true);
    rev->setDirPath(doc->dirPath() + QStringLiteral("/1"));
    rev->setFilePath(rev->dirPath() + u'/' + name + u'.' + extension);
    // The parent folder is created here, so a writer under test only has to write the file itself.
    EXPECT_TRUE(QDir().mkpath(QFileInfo(onDisk(rev)).path()));
    return rev;
}

QString WriterFixture::onDisk(const TDWDocRev::Ptr &rev) const
{
    // QDir::filePath leaves an absolute file path as it is and otherwise resolves it under the
    // service's backed-up items folder.
    return QDir(TDWFileMgr::backedUpItemsPathForService(rev->doc()->service())).filePath(rev->filePath());
}

WriterFixture::ScriptRun WriterFixture::runScript(const QString &script, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // TDW_DEBIAN_PYTHON3 picks the interpreter, falling back to python3 on the PATH.
    process.start(qEnvironmentVariable("TDW_DEBIAN_PYTHON3", QStringLiteral("python3")),
                  QStringList{tdwtest::sourcePath(QStringLiteral("tests/services/") + script)} + arguments);
    ScriptRun run;
    // After a 60-second timeout or a crash, exitCode stays -1 and the output opens with the
    // reason; whatever the process printed is appended either way.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        run.output = QStringLiteral("the script did not finish: ") + process.errorString() + u'\n';
    else
        run.exitCode = process.exitCode();
    run.output += QString::fromUtf8(process.readAll());
    return run;
}
