// Previewing and opening what the browser lists: the page of a saved article
// loads and runs nothing, links go out only when they are web addresses,
// generated pages are numbered, the preview window's kinds, and Open With
// lists the desktop's handlers of a file's type.
#include "BrowserStoreFixture.h"
#include "TestBrowser.h"

#include "browser/TDWPreviewItem.h"
#include "browser/TDWQuickLookFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "ui/TDWOpenFileUtils.h"
#include "ui/TDWPreviewBrowser.h"
#include "ui/TDWPreviewWindowController.h"
#include "ui/TDWViewControllerUtilities.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Service name that item() passes to doc(), so every document these tests build belongs to it.
const QString Reader = QStringLiteral("reader");

// Saves a PNG grab of the widget into the folder named by TDW_PICTURE_DIR, and only when that
// variable is set and non-empty; without it the tests run the same and take no pictures, and a
// failed save fails the test.
void picture(QWidget *widget, const QString &name)
{
    if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
        EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

// Wraps body in an entry with a fixed title and a source whose title is escaped markup carrying an
// onmouseover attribute and whose alternate link is a plain http address; the tests check that
// this title comes out still escaped and that the link becomes the "via" anchor.
QString entry(const QString &body)
{
    return QStringLiteral("<entry><title>Article</title>%1"
                          "<source><title>&lt;b onmouseover=\"alert(1)\"&gt;Feed&lt;/b&gt;</title>"
                          "<link rel=\"alternate\" href=\"http://feed.example.com/\"/></source></entry>")
        .arg(body);
}

// Items are built on BrowserStoreFixture and written with save() before any preview function reads
// them.
class TDWPreviewTest : public browsertest::BrowserStoreFixture
{
protected:
    // Makes revision 1 of a document of the given type and id under Reader, titled title.
    TDWDocRev::Ptr item(const QString &docType, const QString &docId, const QString &title)
    {
        return revision(doc(Reader, docId, docType), title, 1);
    }
};

TEST_F(TDWPreviewTest, ASavedArticlePreviewsAsALocalPageThatLoadsAndRunsNothing)
{
    // Port 0 lets the system pick a free port; the page's picture, frame and base all point at
    // this server, so any request the preview made would show up as a connection here.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // The body holds a script that would write "ran", a picture whose onerror would run script and
    // a frame, both aimed at the local server, and one paragraph of plain text that must be shown.
    const QString body = QStringLiteral("<script>document.write('ran')</script>"
                                        "<img src=\"%1/pixel.png\" onerror=\"alert(1)\"/>"
                                        "<iframe src=\"%1/frame\"></iframe><p>The beans are up.</p>")
                             .arg(remote);
    const TDWDocRev::Ptr article = item(QStringLiteral("bookmark"), QStringLiteral("a1"), QStringLiteral("Beans & <peas>"));
    // The & in the address checks that the title link escapes it as &amp;.
    article->setContentUrl(QStringLiteral("http://news.example.com/beans?a=1&b=2"));
    // As in a feed, the HTML body is escaped inside content type="html"; its xml:base of
    // remote/base/ must come out as the page's base href.
    article->setXmlString(entry(QStringLiteral("<content type=\"html\" xml:base=\"%1/base/\">%2</content>").arg(remote, body.toHtmlEscaped())));
    save();

    // The page is checked by substrings: the title escaped in both <title> and the link, the
    // feed's "via" link, the base, and the body unescaped.
    const QString page = TDWPreviewItem::htmlForBookmark(*article);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Beans &amp; &lt;peas&gt;</title>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"http://news.example.com/beans?a=1&amp;b=2\">Beans &amp; &lt;peas&gt;</a>")));
    // The feed's title is the feed's text, escaped like the rest.
    EXPECT_TRUE(page.contains(QStringLiteral("via <a href=\"http://feed.example.com/\">&lt;b onmouseover=&quot;alert(1)&quot;&gt;Feed&lt;/b&gt;</a>")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<base href=\"%1/base/\"/>").arg(remote)));
    // The body's markup stays in the page as it was; it is the preview browser that must refuse to
    // run or load it.
    EXPECT_TRUE(page.contains(body));

    // The preview item gets a page file written into the quick-look folder, while its title stays
    // unescaped.
    const TDWPreviewItem preview = TDWPreviewItem::previewItemForDocRev(*article);
    EXPECT_EQ(preview.previewItemTitle(), QStringLiteral("Beans & <peas>"));
    const QString file = preview.previewItemURL().toLocalFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), TDWMasterStore::quickLookFolder());

    // Shown with no parent, so the window lives only for this test.
    TDWPreviewWindowController window;
    window.showPreviewItem(preview);
    // An HTML page takes the Page kind.
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Page);
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Beans & <peas>"));
    // The grab forces layout and painting; the 300 ms wait gives any load the page tries time to
    // happen before its text is read.
    window.window()->grab();
    QTest::qWait(300);
    const QString shown = window.browser()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("The beans are up."))) << shown.toStdString();
    // No "ran" in the text means the script did not run.
    EXPECT_FALSE(shown.contains(QStringLiteral("ran")));
    // The picture and the frame were asked for and refused; nothing reached the server.
    EXPECT_GT(window.browser()->refusedResources(), 0);
    // No connection is waiting now, and none arrives within a further 200 ms.
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(200));
    picture(window.window(), QStringLiteral("preview-article"));
}

// Three articles: one with only a summary, one with neither content nor summary, and one whose XML
// is cut off.
TEST_F(TDWPreviewTest, AnArticleWithoutContentUsesItsSummaryAndWithNeitherHasNoPage)
{
    const TDWDocRev::Ptr summarised = item(QStringLiteral("bookmark"), QStringLiteral("a2"), QStringLiteral("Short"));
    summarised->setXmlString(entry(QStringLiteral("<summary type=\"html\">Just the summary</summary>")));
    const TDWDocRev::Ptr empty = item(QStringLiteral("bookmark"), QStringLiteral("a3"), QStringLiteral("Empty"));
    // An empty body leaves the entry with its title and source but nothing to show.
    empty->setXmlString(entry(QString()));
    const TDWDocRev::Ptr broken = item(QStringLiteral("bookmark"), QStringLiteral("a4"), QStringLiteral("Broken"));
    // Unclosed elements, so the XML cannot be parsed.
    broken->setXmlString(QStringLiteral("<entry><content>"));
    save();
    EXPECT_TRUE(TDWPreviewItem::htmlForBookmark(*summarised).contains(QStringLiteral("Just the summary")));
    // Both an empty entry and an unparseable one give an empty page rather than one holding only a
    // title.
    EXPECT_EQ(TDWPreviewItem::htmlForBookmark(*empty), QString());
    EXPECT_EQ(TDWPreviewItem::htmlForBookmark(*broken), QString());
    // No page and no backed-up file: nothing to show.
    EXPECT_TRUE(TDWPreviewItem::previewItemForDocRev(*empty).previewItemURL().isEmpty());
}

TEST_F(TDWPreviewTest, ASubscriptionPreviewsAsALocalPageAndPagesAreNumberedInTurn)
{
    // The id starts with "feed/"; the page shown later must contain the address after that prefix.
    const TDWDocRev::Ptr feed = item(QStringLiteral("subscription"), QStringLiteral("feed/http://beans.example.com/rss"), QStringLiteral("Beans"));
    feed->setContentUrl(QStringLiteral("http://beans.example.com/"));
    save();
    QList<int> numbers;
    for (int i = 0; i < 3; ++i) {
        // Each call writes a new page file, so three calls give three names.
        const QUrl url = TDWPreviewItem::previewItemForDocRev(*feed).previewItemURL();
        ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        ASSERT_TRUE(name.startsWith(QStringLiteral("quicklook")) && name.endsWith(QStringLiteral(".html"))) << name.toStdString();
        // "quicklook" is 9 characters and ".html" 5, so mid(9, size - 14) keeps the number between
        // them: "quicklook42.html" is 16 long, giving mid(9, 2) = "42".
        numbers << name.mid(9, name.size() - 14).toInt();
    }
    // The numbers need only run on from the first, so pages written by earlier tests don't matter.
    EXPECT_EQ(numbers, (QList<int>{numbers[0], numbers[0] + 1, numbers[0] + 2}));

    // UTF-16 with its byte-order mark, read back as the page.
    QFile file(TDWPreviewItem::previewItemForDocRev(*feed).previewItemURL().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 2);
    // encodingForData reads only the byte-order mark; the size check above makes sure two bytes
    // are there to read.
    EXPECT_EQ(QStringConverter::encodingForData(bytes), QStringConverter::Utf16LE);
    TDWPreviewWindowController window;
    window.showPreviewItem(TDWPreviewItem::previewItemForDocRev(*feed));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("http://beans.example.com/rss")));
}

TEST_F(TDWPreviewTest, OnlyWebAddressesGoToTheDesktopsHandler)
{
    // The handler takes every scheme in the table, even those to be refused, so a refused address
    // that got through openUrl would be recorded.
    tdwtest::RecordingUrlHandler handler({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("feed"), QStringLiteral("file"),
                                          QStringLiteral("javascript"), QStringLiteral("gopherx")});
    const struct
    {
        const char *url;
        bool opened;
    } cases[] = {
        {"http://example.com/a", true},
        {"https://example.com/a?b=c", true},
        {"feed:http://example.com/rss", true},
        {"feed:https://example.com/rss", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"gopherx://example.com/", false},
        {"feed:file:///etc/passwd", false},
        {"feed:javascript:alert(1)", false},
        {"feed://example.com/rss", false},
        {"http:///no-host", false},
    };
    // Cleared before each case, so only this address's recordings are compared.
    for (const auto &c : cases) {
        handler.opened.clear();
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(TDWViewControllerUtilities::openUrl(url), c.opened) << c.url;
        EXPECT_EQ(handler.opened, c.opened ? QList<QUrl>{url} : QList<QUrl>()) << c.url;
    }

    // Items: a subscription opens its feed, else its page; a bookmark its page, when allowed.
    const TDWDocRev::Ptr feed = item(QStringLiteral("subscription"), QStringLiteral("feed/http://beans.example.com/rss"), QStringLiteral("Beans"));
    feed->setContentUrl(QStringLiteral("http://beans.example.com/"));
    // An id without the "feed/" prefix, so the subscription opens its content address instead.
    const TDWDocRev::Ptr site = item(QStringLiteral("subscription"), QStringLiteral("user/1/label/beans"), QStringLiteral("Label"));
    site->setContentUrl(QStringLiteral("https://beans.example.com/label"));
    // A feed id holding a file address and no content address: nothing is opened.
    const TDWDocRev::Ptr local = item(QStringLiteral("subscription"), QStringLiteral("feed/file:///etc/passwd"), QStringLiteral("Local"));
    const TDWDocRev::Ptr script = item(QStringLiteral("bookmark"), QStringLiteral("b1"), QStringLiteral("Script"));
    // A bookmark whose page is a javascript address is refused like the bare address above.
    script->setContentUrl(QStringLiteral("javascript:alert(1)"));
    save();
    handler.opened.clear();
    EXPECT_TRUE(TDWViewControllerUtilities::openDocRev(*feed));
    EXPECT_TRUE(TDWViewControllerUtilities::openDocRev(*site));
    EXPECT_FALSE(TDWViewControllerUtilities::openDocRev(*local));
    EXPECT_FALSE(TDWViewControllerUtilities::openDocRev(*script));
    // The feed subscription is opened as its feed address under the feed: scheme, not as its
    // content address; the two refused items add nothing.
    EXPECT_EQ(handler.opened, (QList<QUrl>{QUrl(QStringLiteral("feed:http://beans.example.com/rss")), QUrl(QStringLiteral("https://beans.example.com/label"))}));
}

TEST_F(TDWPreviewTest, ThePreviewWindowShowsTextPicturesAndElseAnOpenButton)
{
    QTemporaryDir folder;
    // Writes bytes to a file of that name in the temporary folder and returns a preview item for
    // it; a failed open is recorded but the item is still returned.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return TDWPreviewItem(name, QUrl::fromLocalFile(file.fileName()));
    };
    // A 40×30 PNG; the label's pixmap must keep that size.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(folder.filePath(QStringLiteral("shed.png")));

    TDWPreviewWindowController window;
    // Text with markup in it, which must appear as characters, not as bold text.
    window.showPreviewItem(write(QStringLiteral("notes.txt"), "Water the beans.\n<b>not bold</b>\n"));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Text);
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("<b>not bold</b>")));
    picture(window.window(), QStringLiteral("preview-text"));

    window.showPreviewItem(TDWPreviewItem(QStringLiteral("shed.png"), QUrl::fromLocalFile(folder.filePath(QStringLiteral("shed.png")))));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Image);
    EXPECT_EQ(window.imageLabel()->pixmap().size(), QSize(40, 30));
    picture(window.window(), QStringLiteral("preview-image"));

    // Not a picture after all, and a file of no kind we show: its name and Open.
    for (const QString name : {QStringLiteral("broken.jpg"), QStringLiteral("lease.bin")}) {
        // The same 15 bytes under both names, with the length given because the literal holds
        // non-ASCII bytes; neither file is shown as a picture, so both fall to Other.
        window.showPreviewItem(write(name, QByteArray("\xff\xd8\xff\xe0 not really", 15)));
        EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Other) << name.toStdString();
        EXPECT_TRUE(window.openButton()->isVisibleTo(window.window()));
    }
    picture(window.window(), QStringLiteral("preview-other"));
    // Registered only for file addresses; the Open button sends the last item shown, lease.bin.
    tdwtest::RecordingUrlHandler handler({QStringLiteral("file")});
    window.openButton()->click();
    EXPECT_EQ(handler.opened, QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("lease.bin")))});

    // An item with an empty address has nothing to show and no Open button.
    window.showPreviewItem(TDWPreviewItem(QStringLiteral("gone"), QUrl()));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Nothing);
    EXPECT_FALSE(window.openButton()->isVisibleTo(window.window()));
}

TEST_F(TDWPreviewTest, AReadOnlyCopyLiesInTheScratchFolderAndBackedUpPathsStayInTheirFolder)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("Lease.pdf"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 lease");
    file.close();
    // Two copies of one source take different paths yet keep the name Lease.pdf, so each lies in a
    // place of its own.
    const QString first = TDWQuickLookFolder::readOnlyCopy(source);
    const QString second = TDWQuickLookFolder::readOnlyCopy(source);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second);
    for (const QString &copy : {first, second}) {
        EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("Lease.pdf"));
        EXPECT_TRUE(copy.startsWith(TDWMasterStore::quickLookFolder() + QLatin1Char('/')));
        // Masks out write permission for owner, group and others; all three must be clear.
        EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
        QFile read(copy);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), QByteArray("%PDF-1.4 lease"));
    }
    // A link is not followed into whatever it names.
    ASSERT_TRUE(QFile::link(source, folder.filePath(QStringLiteral("link.pdf"))));
    // Copying through a symbolic link gives an empty path instead of a copy of its target.
    EXPECT_EQ(TDWQuickLookFolder::readOnlyCopy(folder.filePath(QStringLiteral("link.pdf"))), QString());

    const TDWDocRev::Ptr escaping = item(QStringLiteral("file"), QStringLiteral("f1"), QStringLiteral("Escaping"));
    // A relative path that climbs out with ../ gives an empty path rather than one outside the
    // backed-up folder.
    escaping->setFilePath(QStringLiteral("../../../../etc/passwd"));
    save();
    EXPECT_EQ(TDWQuickLookFolder::backedUpFilePath(*escaping), QString());
}

// The desktop's handlers come from the XDG folders; these are the test's own,
// set before the first look-up of the program (GIO reads them once).
TEST_F(TDWPreviewTest, OpenWithListsTheHandlersOfTheFilesTypeDefaultFirst)
{
    QTemporaryDir data;
    const QString system = data.filePath(QStringLiteral("system"));
    const QString other = data.filePath(QStringLiteral("other"));
    // Writes a minimal desktop entry under dataDir/applications; an ASSERT here ends only the
    // lambda.
    const auto desktopFile = [](const QString &dataDir, const QString &id, const QString &name, const QString &types) {
        QDir().mkpath(dataDir + QStringLiteral("/applications"));
        QFile file(dataDir + QStringLiteral("/applications/") + id);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true %f\nMimeType=%2\n").arg(name, types).toUtf8());
    };
    desktopFile(system, QStringLiteral("zeta.desktop"), QStringLiteral("Zeta"), QStringLiteral("text/plain;"));
    desktopFile(system, QStringLiteral("alpha.desktop"), QStringLiteral("Alpha"), QStringLiteral("text/plain;"));
    desktopFile(system, QStringLiteral("mid.desktop"), QStringLiteral("Mid"), QStringLiteral("text/plain;"));
    // The same application installed twice.
    desktopFile(other, QStringLiteral("mid.desktop"), QStringLiteral("Mid"), QStringLiteral("text/plain;"));
    // Solo is the only handler written for PDF.
    desktopFile(system, QStringLiteral("solo.desktop"), QStringLiteral("Solo"), QStringLiteral("application/pdf;"));
    // The index the desktop's database tool keeps beside the entries, which GIO reads.
    const auto index = [](const QString &dataDir, const QByteArray &lines) {
        QFile file(dataDir + QStringLiteral("/applications/mimeinfo.cache"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[MIME Cache]\n" + lines);
    };
    // The index lists alpha, mid and zeta for text and solo for PDF, the way the database tool
    // records them.
    index(system, "application/pdf=solo.desktop;\ntext/plain=alpha.desktop;mid.desktop;zeta.desktop;\n");
    index(other, "text/plain=mid.desktop;\n");
    // Default choices in the user's config folder: mid for text, solo for PDF.
    QFile defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\ntext/plain=mid.desktop\napplication/pdf=solo.desktop\n");
    defaults.close();
    // File types still come from the machine's MIME database; only its applications are hidden.
    const QString mimeDatabase = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("mime"), QStandardPaths::LocateDirectory);
    ASSERT_FALSE(mimeDatabase.isEmpty());
    ASSERT_TRUE(QFile::link(mimeDatabase, system + QStringLiteral("/mime")));
    // The test's two folders replace the search path, system first, then other.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system + QLatin1Char(':') + other));

    QTemporaryDir files;
    const QString notes = files.filePath(QStringLiteral("notes.txt"));
    const QString lease = files.filePath(QStringLiteral("lease.pdf"));
    const QString other_ = files.filePath(QStringLiteral("blob.bin"));
    // The three files are created empty.
    for (const QString &path : {notes, lease, other_}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Renders each action as "text=application id", or "--" for a separator.
    const auto titles = [](QMenu *menu) {
        QStringList result;
        for (const QAction *action : menu->actions())
            result << (action->isSeparator() ? QStringLiteral("--") : action->text() + QLatin1Char('=') + action->property(TDWOpenFileUtils::AppNameProperty).toString());
        return result;
    };
    const std::unique_ptr<QMenu> menu(TDWOpenFileUtils::appMenuForPath(notes));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Open With"));
    // The default comes first, marked "(default)", then a separator, then the rest by name; Mid
    // appears once though it is installed in both folders.
    EXPECT_EQ(titles(menu.get()), (QStringList{QStringLiteral("Mid (default)=mid.desktop"), QStringLiteral("--"), QStringLiteral("Alpha=alpha.desktop"),
                                               QStringLiteral("Zeta=zeta.desktop")}));
    const std::unique_ptr<QMenu> solo(TDWOpenFileUtils::appMenuForPath(lease));
    ASSERT_TRUE(solo);
    // A type whose one handler is also the default gets neither a separator nor the "(default)"
    // mark.
    EXPECT_EQ(titles(solo.get()), QStringList{QStringLiteral("Solo=solo.desktop")});
    // No handler for this type, so no menu.
    EXPECT_EQ(TDWOpenFileUtils::appMenuForPath(other_), nullptr);
    // An application not registered for the type is never started.
    EXPECT_FALSE(TDWOpenFileUtils::openWithApplication(lease, QStringLiteral("zeta.desktop")));
}

} // namespace
