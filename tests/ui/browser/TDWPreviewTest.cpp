// Previewing and opening what the browser lists: the page of a saved article
// loads and runs nothing, links go out only when they are web addresses,
// generated pages are numbered, the preview window's kinds, and Open With
// lists the desktop's handlers of a file's type. Then the preview as the user
// drives it from the item list and the revision history: the keys and the
// button that open and close it, the selection it follows, the preview made
// once of each revision, and messages, cards and calendars shown as their
// fields.
#include "BrowserStoreFixture.h"
#include "TestBrowser.h"

#include "browser/TDWPreviewItem.h"
#include "browser/TDWQuickLookFolder.h"
#include "browser/TDWTreeNode.h"
#include "common/BKSDateFormatUtils.h"
#include "common/BKSNotUtils.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMessageFile.h"
#include "status/TDWActivityMonitor.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWHistoryViewController.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/common/TDWOpenFileUtils.h"
#include "ui/browser/TDWPreviewBrowser.h"
#include "ui/browser/TDWPreviewWindowController.h"
#include "ui/browser/TDWRevisionTableView.h"
#include "ui/browser/TDWViewControllerUtilities.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

using browsertest::Alice;

namespace {

// Service name under which item() files every document it makes in the store.
const QString Reader = QStringLiteral("reader");

// Saves a snapshot of the widget only when TDW_PICTURE_DIR is set, so ordinary runs take no
// pictures; the file is the given name plus ".png" inside that folder.
void picture(QWidget *widget, const QString &name)
{
    if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
        // The save is checked, so a folder that cannot be written fails the test instead of
        // silently leaving no picture.
        EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
    }
}

// Wraps a content or summary element in a feed entry whose source has a link and a title made of
// escaped markup with an event handler, so every page built from it also shows whether the feed's
// title comes through as text.
QString entry(const QString &body)
{
    // The %1 slot takes the body; an empty body leaves an entry with neither content nor summary,
    // which htmlForBookmark turns into no page.
    return QStringLiteral("<entry><title>Article</title>%1"
                          "<source><title>&lt;b onmouseover=\"alert(1)\"&gt;Feed&lt;/b&gt;</title>"
                          "<link rel=\"alternate\" href=\"http://feed.example.com/\"/></source></entry>")
        .arg(body);
}

// Fixture over the browser store fixture that makes single revisions of documents in the reader
// service.
class TDWPreviewTest : public browsertest::BrowserStoreFixture
{
protected:
    TDWDocRev::Ptr item(const QString &docType, const QString &docId, const QString &title)
    {
        // The revision gets the title and the value 1 in the place where mail() below passes the
        // hour a revision is valid from.
        return revision(doc(Reader, docId, docType), title, 1);
    }
};

TEST_F(TDWPreviewTest, ASavedArticlePreviewsAsALocalPageThatLoadsAndRunsNothing)
{
    // A real server on a free local port (port 0 lets the system choose), so any request the page
    // made for its picture or frame would show up as a connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    // A script, a picture with an error handler and a frame, all aimed at the local server, plus
    // one paragraph of plain text that should be the only thing the preview shows.
    const QString body = QStringLiteral("<script>document.write('ran')</script>"
                                        "<img src=\"%1/pixel.png\" onerror=\"alert(1)\"/>"
                                        "<iframe src=\"%1/frame\"></iframe><p>The beans are up.</p>")
                             .arg(remote);
    // The title holds an ampersand and angle brackets, so the page's title element and link text
    // can be checked for escaping.
    const TDWDocRev::Ptr article = item(QStringLiteral("bookmark"), QStringLiteral("a1"), QStringLiteral("Beans & <peas>"));
    // The query's ampersand must come out as &amp; inside the link's href.
    article->setContentUrl(QStringLiteral("http://news.example.com/beans?a=1&b=2"));
    // The body is HTML-escaped inside a type="html" content element, and its xml:base names a
    // folder on the local server that must reappear as the page's base element.
    article->setXmlString(entry(QStringLiteral("<content type=\"html\" xml:base=\"%1/base/\">%2</content>").arg(remote, body.toHtmlEscaped())));
    save();

    // htmlForBookmark returns the page text itself, which lets the markup be checked without
    // reading a file.
    const QString page = TDWPreviewItem::htmlForBookmark(*article);
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Beans &amp; &lt;peas&gt;</title>"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"http://news.example.com/beans?a=1&amp;b=2\">Beans &amp; &lt;peas&gt;</a>")));
    // The feed's title is the feed's text, escaped like the rest.
    EXPECT_TRUE(page.contains(QStringLiteral("via <a href=\"http://feed.example.com/\">&lt;b onmouseover=&quot;alert(1)&quot;&gt;Feed&lt;/b&gt;</a>")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("<base href=\"%1/base/\"/>").arg(remote)));
    // The article's markup is carried into the page unchanged; it is the preview browser that must
    // refuse to run or fetch any of it.
    EXPECT_TRUE(page.contains(body));

    // previewItemForDocRev writes the page to a file and returns an item with the revision's title
    // and that file's URL.
    const TDWPreviewItem preview = TDWPreviewItem::previewItemForDocRev(*article);
    EXPECT_EQ(preview.previewItemTitle(), QStringLiteral("Beans & <peas>"));
    const QString file = preview.previewItemURL().toLocalFile();
    // The page file lies directly in the quick-look folder, not in a subfolder.
    EXPECT_EQ(QFileInfo(file).absolutePath(), TDWMasterStore::quickLookFolder());

    // showPreviewItem picks the window's kind from the item: a generated page gives Page.
    TDWPreviewWindowController window(*stack.engine);
    window.showPreviewItem(preview);
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Page);
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Beans & <peas>"));
    // Renders the window once before waiting, so the page is laid out and starts loading.
    window.window()->grab();
    // Shown, with its picture and frame asked for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.browser()->toPlainText().isEmpty() && window.browser()->refusedResources() > 0; }, 30000));
    const QString shown = window.browser()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("The beans are up."))) << shown.toStdString();
    // The word "ran" could only appear if the script's document.write had run.
    EXPECT_FALSE(shown.contains(QStringLiteral("ran")));
    // The picture and the frame were asked for and refused; nothing reached the server.
    EXPECT_GT(window.browser()->refusedResources(), 0);
    // No connection is queued now and none arrives in a further 200 ms, so the refused requests
    // never left the preview.
    EXPECT_FALSE(server.hasPendingConnections());
    EXPECT_FALSE(server.waitForNewConnection(200));
    picture(window.window(), QStringLiteral("preview-article"));
}

TEST_F(TDWPreviewTest, AnArticleWithoutContentUsesItsSummaryAndWithNeitherHasNoPage)
{
    // Three bookmarks: one with only a summary, one with neither content nor summary, one whose
    // XML does not parse.
    const TDWDocRev::Ptr summarised = item(QStringLiteral("bookmark"), QStringLiteral("a2"), QStringLiteral("Short"));
    summarised->setXmlString(entry(QStringLiteral("<summary type=\"html\">Just the summary</summary>")));
    const TDWDocRev::Ptr empty = item(QStringLiteral("bookmark"), QStringLiteral("a3"), QStringLiteral("Empty"));
    empty->setXmlString(entry(QString()));
    const TDWDocRev::Ptr broken = item(QStringLiteral("bookmark"), QStringLiteral("a4"), QStringLiteral("Broken"));
    // Unclosed elements, so the entry cannot be read at all.
    broken->setXmlString(QStringLiteral("<entry><content>"));
    save();
    EXPECT_TRUE(TDWPreviewItem::htmlForBookmark(*summarised).contains(QStringLiteral("Just the summary")));
    // Both the empty and the unreadable entry give an empty string rather than an empty page.
    EXPECT_EQ(TDWPreviewItem::htmlForBookmark(*empty), QString());
    EXPECT_EQ(TDWPreviewItem::htmlForBookmark(*broken), QString());
    // No page and no backed-up file: nothing to show.
    EXPECT_TRUE(TDWPreviewItem::previewItemForDocRev(*empty).previewItemURL().isEmpty());
}

TEST_F(TDWPreviewTest, ASubscriptionPreviewsAsALocalPageAndPagesAreNumberedInTurn)
{
    QList<TDWDocRev::Ptr> feeds;
    // Each document id is "feed/" followed by the feed's address, and each content URL is that
    // site's front page.
    for (const QString &name : {QStringLiteral("beans"), QStringLiteral("peas"), QStringLiteral("leeks")}) {
        feeds << item(QStringLiteral("subscription"), QStringLiteral("feed/http://%1.example.com/rss").arg(name), name);
        feeds.last()->setContentUrl(QStringLiteral("http://%1.example.com/").arg(name));
    }
    save();
    QList<int> numbers;
    for (const TDWDocRev::Ptr &feed : std::as_const(feeds)) {
        // Every call writes a new page file, one per subscription here.
        const QUrl url = TDWPreviewItem::previewItemForDocRev(*feed).previewItemURL();
        ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // Page files are named "quicklook", then a number, then ".html".
        ASSERT_TRUE(name.startsWith(QStringLiteral("quicklook")) && name.endsWith(QStringLiteral(".html"))) << name.toStdString();
        // Strips the nine letters of "quicklook" and the five of ".html", 14 in all:
        // "quicklook12.html" has 16 characters, so mid(9, 2) gives "12".
        numbers << name.mid(9, name.size() - 14).toInt();
    }
    // The first number is taken as found, so only that each new page is numbered one past the one
    // before is checked.
    EXPECT_EQ(numbers, (QList<int>{numbers[0], numbers[0] + 1, numbers[0] + 2}));

    // UTF-16 with its byte-order mark, read back as the page.
    const TDWDocRev::Ptr &feed = feeds.first();
    // A fresh call for the first feed, whose file is read back as raw bytes.
    QFile file(TDWPreviewItem::previewItemForDocRev(*feed).previewItemURL().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 2);
    // encodingForData looks for a byte-order mark; the page must carry the one for little-endian
    // UTF-16.
    EXPECT_EQ(QStringConverter::encodingForData(bytes), QStringConverter::Utf16LE);
    TDWPreviewWindowController window(*stack.engine);
    window.showPreviewItem(TDWPreviewItem::previewItemForDocRev(*feed));
    // The page names the feed's address, which only the document id carries; the content URL is
    // the site's front page.
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("http://beans.example.com/rss")));
}

TEST_F(TDWPreviewTest, OnlyWebAddressesGoToTheDesktopsHandler)
{
    // handler.opened gathers the URLs handed to the desktop in these schemes; the schemes that
    // must be refused are listed too, so an empty record means openUrl refused them, not that
    // nothing could take them.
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
    for (const auto &c : cases) {
        // Cleared per case so each check sees only that case's URL.
        handler.opened.clear();
        const QUrl url(QString::fromLatin1(c.url));
        // The return value and the record agree, so openUrl never reports success without handing
        // the URL out, nor hands it out while reporting failure.
        EXPECT_EQ(TDWViewControllerUtilities::openUrl(url), c.opened) << c.url;
        EXPECT_EQ(handler.opened, c.opened ? QList<QUrl>{url} : QList<QUrl>()) << c.url;
    }

    // Items: a subscription opens its feed, else its page; a bookmark its page, when allowed.
    const TDWDocRev::Ptr feed = item(QStringLiteral("subscription"), QStringLiteral("feed/http://beans.example.com/rss"), QStringLiteral("Beans"));
    feed->setContentUrl(QStringLiteral("http://beans.example.com/"));
    // A subscription whose id does not start with "feed/" falls back to its content URL.
    const TDWDocRev::Ptr site = item(QStringLiteral("subscription"), QStringLiteral("user/1/label/beans"), QStringLiteral("Label"));
    site->setContentUrl(QStringLiteral("https://beans.example.com/label"));
    // The id wraps a file URL and there is no content URL, so nothing may be opened.
    const TDWDocRev::Ptr local = item(QStringLiteral("subscription"), QStringLiteral("feed/file:///etc/passwd"), QStringLiteral("Local"));
    const TDWDocRev::Ptr script = item(QStringLiteral("bookmark"), QStringLiteral("b1"), QStringLiteral("Script"));
    // A bookmark's content URL goes through the same rule as openUrl, so the script URL is
    // refused.
    script->setContentUrl(QStringLiteral("javascript:alert(1)"));
    save();
    handler.opened.clear();
    EXPECT_TRUE(TDWViewControllerUtilities::openDocRev(*feed));
    EXPECT_TRUE(TDWViewControllerUtilities::openDocRev(*site));
    EXPECT_FALSE(TDWViewControllerUtilities::openDocRev(*local));
    EXPECT_FALSE(TDWViewControllerUtilities::openDocRev(*script));
    // Exactly two URLs, in order: the feed's feed: form and the label's content URL.
    EXPECT_EQ(handler.opened, (QList<QUrl>{QUrl(QStringLiteral("feed:http://beans.example.com/rss")), QUrl(QStringLiteral("https://beans.example.com/label"))}));
}

TEST_F(TDWPreviewTest, ThePreviewWindowShowsTextPicturesAndElseAnOpenButton)
{
    QTemporaryDir folder;
    // Writes the bytes under the name in the temporary folder and returns an item titled by that
    // name; the QFile closes when the lambda returns, so the bytes are on disk before the item is
    // shown.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return TDWPreviewItem(name, QUrl::fromLocalFile(file.fileName()));
    };
    // A real 40 by 30 PNG, so the image kind can be checked to show the picture at its own size.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    image.save(folder.filePath(QStringLiteral("shed.png")));

    TDWPreviewWindowController window(*stack.engine);
    // A text file holding markup, to check that text is shown as text.
    window.showPreviewItem(write(QStringLiteral("notes.txt"), "Water the beans.\n<b>not bold</b>\n"));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Text);
    // The tags survive as literal characters, so the file was not read as HTML.
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("<b>not bold</b>")));
    picture(window.window(), QStringLiteral("preview-text"));

    window.showPreviewItem(TDWPreviewItem(QStringLiteral("shed.png"), QUrl::fromLocalFile(folder.filePath(QStringLiteral("shed.png")))));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Image);
    EXPECT_EQ(window.imageLabel()->pixmap().size(), QSize(40, 30));
    picture(window.window(), QStringLiteral("preview-image"));

    // Not a picture after all, and a file of no kind we show: its name and Open.
    for (const QString &name : {QStringLiteral("broken.jpg"), QStringLiteral("lease.bin")}) {
        // The same 15 bytes, the whole literal, under a picture's extension and under an unknown
        // one; neither decodes as a picture, so both fall to Other.
        window.showPreviewItem(write(name, QByteArray("\xff\xd8\xff\xe0 not really", 15)));
        EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Other) << name.toStdString();
        // isVisibleTo the window checks visibility relative to it, which holds whether or not the
        // window itself is on screen.
        EXPECT_TRUE(window.openButton()->isVisibleTo(window.window()));
    }
    picture(window.window(), QStringLiteral("preview-other"));
    // Made after the loop and for file URLs only, so it records just what the click hands out.
    tdwtest::RecordingUrlHandler handler({QStringLiteral("file")});
    // Open hands out the shown item's file URL, here the last one written, lease.bin.
    window.openButton()->click();
    EXPECT_EQ(handler.opened, QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("lease.bin")))});

    // An item with an empty URL has nothing to show, and then the Open button is hidden too.
    window.showPreviewItem(TDWPreviewItem(QStringLiteral("gone"), QUrl()));
    EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Nothing);
    EXPECT_FALSE(window.openButton()->isVisibleTo(window.window()));
}

TEST_F(TDWPreviewTest, AReadOnlyCopyLiesInTheScratchFolderAndBackedUpPathsStayInTheirFolder)
{
    QTemporaryDir folder;
    // The source lies in its own temporary folder, outside the quick-look folder.
    const QString source = folder.filePath(QStringLiteral("Lease.pdf"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4 lease");
    file.close();
    const QString first = TDWQuickLookFolder::readOnlyCopy(source);
    const QString second = TDWQuickLookFolder::readOnlyCopy(source);
    ASSERT_FALSE(first.isEmpty());
    // Two calls on one source give two distinct paths, yet both keep the source's file name, so
    // each copy must lie in a place of its own within the quick-look folder.
    EXPECT_NE(first, second);
    for (const QString &copy : {first, second}) {
        EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("Lease.pdf"));
        EXPECT_TRUE(copy.startsWith(TDWMasterStore::quickLookFolder() + QLatin1Char('/')));
        // No write bit is left for owner, group or others.
        EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
        QFile read(copy);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), QByteArray("%PDF-1.4 lease"));
    }
    // A link is not followed into whatever it names.
    ASSERT_TRUE(QFile::link(source, folder.filePath(QStringLiteral("link.pdf"))));
    // A symbolic link gives an empty string instead of a copy of whatever it points at.
    EXPECT_EQ(TDWQuickLookFolder::readOnlyCopy(folder.filePath(QStringLiteral("link.pdf"))), QString());

    const TDWDocRev::Ptr escaping = item(QStringLiteral("file"), QStringLiteral("f1"), QStringLiteral("Escaping"));
    // A relative path that climbs above the service's backed-up items folder.
    escaping->setFilePath(QStringLiteral("../../../../etc/passwd"));
    save();
    // backedUpFilePath answers with an empty string rather than a path outside that folder.
    EXPECT_EQ(TDWQuickLookFolder::backedUpFilePath(*escaping), QString());
}

// The desktop's handlers come from the XDG folders; these are the test's own,
// set before the first look-up of the program (GIO reads them once).
TEST_F(TDWPreviewTest, OpenWithListsTheHandlersOfTheFilesTypeDefaultFirst)
{
    QTemporaryDir data;
    // Two data folders that become XDG_DATA_DIRS below, system before other.
    const QString system = data.filePath(QStringLiteral("system"));
    const QString other = data.filePath(QStringLiteral("other"));
    // Writes a minimal desktop entry with the given name and MIME types under the folder's
    // applications directory; an ASSERT failure inside this void lambda leaves only the lambda.
    const auto desktopFile = [](const QString &dataDir, const QString &id, const QString &name, const QString &types) {
        QDir().mkpath(dataDir + QStringLiteral("/applications"));
        QFile file(dataDir + QStringLiteral("/applications/") + id);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true %f\nMimeType=%2\n").arg(name, types).toUtf8());
    };
    // Three text handlers written in an order other than the one the menu must show.
    desktopFile(system, QStringLiteral("zeta.desktop"), QStringLiteral("Zeta"), QStringLiteral("text/plain;"));
    desktopFile(system, QStringLiteral("alpha.desktop"), QStringLiteral("Alpha"), QStringLiteral("text/plain;"));
    desktopFile(system, QStringLiteral("mid.desktop"), QStringLiteral("Mid"), QStringLiteral("text/plain;"));
    // The same application installed twice.
    desktopFile(other, QStringLiteral("mid.desktop"), QStringLiteral("Mid"), QStringLiteral("text/plain;"));
    // The only PDF handler, which is also made the PDF default below.
    desktopFile(system, QStringLiteral("solo.desktop"), QStringLiteral("Solo"), QStringLiteral("application/pdf;"));
    // The index the desktop's database tool keeps beside the entries, which GIO reads.
    const auto index = [](const QString &dataDir, const QByteArray &lines) {
        QFile file(dataDir + QStringLiteral("/applications/mimeinfo.cache"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[MIME Cache]\n" + lines);
    };
    // Each line maps a type to the entries that handle it, matching the desktop entries just
    // written in each folder.
    index(system, "application/pdf=solo.desktop;\ntext/plain=alpha.desktop;mid.desktop;zeta.desktop;\n");
    index(other, "text/plain=mid.desktop;\n");
    // Mid is made the text default and Solo the PDF default in the user's configuration.
    QFile defaults(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\ntext/plain=mid.desktop\napplication/pdf=solo.desktop\n");
    defaults.close();
    // File types still come from the machine's MIME database; only its applications are hidden.
    const QString mimeDatabase = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("mime"), QStandardPaths::LocateDirectory);
    ASSERT_FALSE(mimeDatabase.isEmpty());
    // Linked into the system folder so type detection still finds the database once the test
    // folders are the data directories.
    ASSERT_TRUE(QFile::link(mimeDatabase, system + QStringLiteral("/mime")));
    // Colon-separated, system first, and set only after every entry and index exists.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system + QLatin1Char(':') + other));

    QTemporaryDir files;
    const QString notes = files.filePath(QStringLiteral("notes.txt"));
    const QString lease = files.filePath(QStringLiteral("lease.pdf"));
    // The trailing underscore keeps it apart from the data folder named other.
    const QString other_ = files.filePath(QStringLiteral("blob.bin"));
    // Empty files, so only their names can give their types.
    for (const QString &path : {notes, lease, other_}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Turns each action into "text=application id" from AppNameProperty, or "--" for a separator,
    // so order and separators are compared as one list.
    const auto titles = [](QMenu *menu) {
        QStringList result;
        for (const QAction *action : menu->actions())
            result << (action->isSeparator() ? QStringLiteral("--") : action->text() + QLatin1Char('=') + action->property(TDWOpenFileUtils::AppNameProperty).toString());
        return result;
    };
    // The caller owns the returned menu; the unique_ptr deletes it.
    const std::unique_ptr<QMenu> menu(TDWOpenFileUtils::appMenuForPath(notes));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Open With"));
    // The default comes first with " (default)" and a separator after it, then the others by name;
    // the second Mid installation adds nothing.
    EXPECT_EQ(titles(menu.get()), (QStringList{QStringLiteral("Mid (default)=mid.desktop"), QStringLiteral("--"), QStringLiteral("Alpha=alpha.desktop"),
                                               QStringLiteral("Zeta=zeta.desktop")}));
    const std::unique_ptr<QMenu> solo(TDWOpenFileUtils::appMenuForPath(lease));
    ASSERT_TRUE(solo);
    // One handler that is also the default: no separator and no suffix.
    EXPECT_EQ(titles(solo.get()), QStringList{QStringLiteral("Solo=solo.desktop")});
    // A type with no handler gives null, not an empty menu.
    EXPECT_EQ(TDWOpenFileUtils::appMenuForPath(other_), nullptr);
    // An application not registered for the type is never started.
    EXPECT_FALSE(TDWOpenFileUtils::openWithApplication(lease, QStringLiteral("zeta.desktop")));
}

// A message file as the backup writes it: the count line, the message, the property list.
QByteArray messageFile(const QByteArray &message)
{
    TDWError error;
    // The count line is built from the message's byte count and the property list from the same
    // message with the Read flag.
    return TDWMessageFile::countLine(message.size()) + message + TDWMessageFile::propertyList(message, TDWMessageFile::Read, &error);
}

QByteArray message(const QByteArray &subject, const QByteArray &text)
{
    // Both a plain and an HTML alternative, so a preview can be checked to show only the plain
    // one; the plain part is quoted-printable, so a soft break written into text must be joined
    // when decoded.
    return "From: Anna Example <anna@example.org>\n"
           "To: Alice <alice@example.com>, Bob <bob@example.net>\n"
           "Cc: carol@example.net\n"
           "Date: Mon, 02 Mar 2026 09:15:00 +0000\n"
           "Subject: " + subject + "\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/alternative; boundary=\"b1\"\n"
           "\n"
           "--b1\n"
           "Content-Type: text/plain; charset=utf-8\n"
           "Content-Transfer-Encoding: quoted-printable\n"
           "\n" + text + "\n"
           "--b1\n"
           "Content-Type: text/html; charset=utf-8\n"
           "\n"
           "<p>The HTML part</p>\n"
           "--b1--\n";
}

// The item list over a small store with backed-up files, its view shown and
// active as the user has it.
class TDWPreviewListTest : public TDWPreviewTest
{
protected:
    void SetUp() override
    {
        TDWPreviewTest::SetUp();
        // The engine holds the fixture's monitor; TearDown clears it before the fixture and its
        // monitor go away.
        stack.engine->setActivityMonitor(&monitor);
        // Listed once: the list shows its rows, not why it has none.
        TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *stack.moc)->setFirstIterationStartTime(dotest::at(1));
        save();
    }
    void TearDown() override
    {
        // The list controller is destroyed first, while the engine still has its monitor.
        list.reset();
        stack.engine->setActivityMonitor(nullptr);
        stack.engine->setActivityMonitor(nullptr);
    }

    // A message revision valid from `hour` (and until `until`), its file holding `bytes` (none: not downloaded).
    TDWDocRev::Ptr mail(const TDWDoc::Ptr &doc, const QString &title, int hour, const QByteArray &bytes, int until = 0)
    {
        // Empty bytes mark the revision as pending download and write no file; any bytes make it
        // backed up and written.
        const TDWDocRev::Ptr rev = revision(doc, title, hour, until, bytes.isEmpty() ? TDWDocRev::DownloadPending : TDWDocRev::BackedUp);
        rev->setLastModifiedDate(dotest::at(hour));
        // One path per document and hour: document m1 at hour 2 gives Messages/m1-2.emlx.
        rev->setFilePath(QStringLiteral("Messages/%1-%2.emlx").arg(doc->docId()).arg(hour));
        if (!bytes.isEmpty())
            writeBackedUp(*rev, bytes);
        return rev;
    }
    static void writeBackedUp(const TDWDocRev &rev, const QByteArray &bytes)
    {
        // The file goes under the backed-up items folder of the document's service, at the
        // revision's relative path, with folders made as needed; an ASSERT failure returns from
        // this function only.
        const QString path = QDir(TDWFileMgr::backedUpItemsPathForService(rev.doc()->service())).filePath(rev.filePath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Lists the service's items (their latest revisions) and shows the list, focused in its active window.
    void showList(const QString &service)
    {
        const TDWTreeNode::Ptr heading = TDWTreeNode::heading(QStringLiteral("H"));
        // Each call makes a new heading, kept in headings for the life of the fixture.
        headings << heading;
        // The leaf's predicate "latest = 1" lists only each document's latest revision, so older
        // revisions appear only in the history.
        list->changeSelectionToUsername(Alice, TDWTreeNode::addLeaf(heading, service, service, QStringLiteral("mbox"), service, false,
                                                                   TDWPredicate::parse(QStringLiteral("latest = 1")), store(service)),
                                        {});
        // Listing runs in the background; rows can be clicked only once it is done, within 20
        // seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list->building(); }, 20000));
        list->view()->resize(800, 300);
        list->view()->show();
        focus(list->listView());
    }
    // The user back in a view: its window active, the view focused.
    static void focus(QWidget *view)
    {
        // Activation is asynchronous, so the wait makes sure the window is active before focus is
        // set inside it.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
        view->setFocus();
    }
    // A key as the user presses it: to whatever holds the keyboard.
    static void press(Qt::Key key)
    {
        // Falls back to the active window when no widget holds focus.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        ASSERT_TRUE(target);
        QTest::keyClick(target, key);
    }
    // Clicks the centre of the first row whose name column equals the name; a missing row records
    // a failure and the test goes on.
    void clickRow(const QString &name)
    {
        const TDWItemListModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, TDWItemListModel::NameColumn);
            if (index.data().toString() != name)
                continue;
            QTest::mouseClick(list->listView()->viewport(), Qt::LeftButton, {}, list->listView()->visualRect(index).center());
            return;
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // A preview window never made counts as not shown, as does one made but hidden.
    bool previewShown() const { return list->previewWindow() && list->previewWindow()->isVisible(); }
    // Empty when the preview is not shown, so a check on the title also checks that it is shown.
    QString previewTitle() const { return previewShown() ? list->previewWindow()->window()->windowTitle() : QString(); }

    static inline const QString Mail = QStringLiteral("mail");
    // Declared before list, so it is built before the controller and destroyed after it.
    TDWActivityMonitor monitor{stack.engine->masterStore()};
    QList<TDWTreeNode::Ptr> headings;
    // A fresh controller on the fixture's engine for each test; TearDown resets it early.
    std::unique_ptr<TDWDataViewController> list = std::make_unique<TDWDataViewController>(*stack.engine);
};

TEST_F(TDWPreviewListTest, SpaceAndThePreviewButtonOpenAndCloseThePreviewAndEscapeClosesIt)
{
    // One backed-up message at hour 1, so the preview has something to show.
    mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Seed order"), 1, messageFile(message("Seed order", "Beans.")));
    save();
    showList(Mail);
    clickRow(QStringLiteral("Seed order"));
    QToolButton *button = list->quickLookButton();
    // The button is enabled only once a row with a backed-up file is selected.
    ASSERT_TRUE(button->isEnabled());

    // Wherever the keyboard is once the preview is open, the next Space or Escape closes it.
    for (const Qt::Key closing : {Qt::Key_Space, Qt::Key_Escape}) {
        // Focus goes back to the list each round, since opening and closing the preview can move
        // it.
        focus(list->listView());
        // press sends the key to whatever holds focus, so the closing key may reach the preview
        // window rather than the list.
        press(Qt::Key_Space);
        ASSERT_TRUE(previewShown());
        EXPECT_EQ(previewTitle(), QStringLiteral("Seed order"));
        press(closing);
        EXPECT_FALSE(previewShown()) << "key " << closing;
    }
    // In the list itself, with the preview open beside it.
    for (const Qt::Key closing : {Qt::Key_Space, Qt::Key_Escape}) {
        focus(list->listView());
        // This time both keys go straight to the list view, whichever widget has focus.
        QTest::keyClick(list->listView(), Qt::Key_Space);
        ASSERT_TRUE(previewShown());
        // The list is focused again after the preview opened, before the closing key.
        focus(list->listView());
        QTest::keyClick(list->listView(), closing);
        EXPECT_FALSE(previewShown()) << "key " << closing;
    }
    // The button, twice.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(previewShown());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(previewShown());
}

TEST_F(TDWPreviewListTest, AnOpenPreviewFollowsTheSelectionAndClosesOnARowItCannotShow)
{
    mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Beans"), 3, messageFile(message("Beans", "About beans.")));
    mail(doc(Mail, QStringLiteral("m2"), QStringLiteral("message")), QStringLiteral("Peas"), 2, messageFile(message("Peas", "About peas.")));
    // Two backed-up messages and one pending one, which has no file to preview.
    mail(doc(Mail, QStringLiteral("m3"), QStringLiteral("message")), QStringLiteral("Pending"), 1, QByteArray());
    save();
    showList(Mail);
    clickRow(QStringLiteral("Beans"));
    // The button opens the preview on the selected row.
    QTest::mouseClick(list->quickLookButton(), Qt::LeftButton);
    ASSERT_EQ(previewTitle(), QStringLiteral("Beans"));

    // With the preview open, clicking another row retitles it and loads that message's text.
    clickRow(QStringLiteral("Peas"));
    EXPECT_EQ(previewTitle(), QStringLiteral("Peas"));
    EXPECT_TRUE(list->previewWindow()->browser()->toPlainText().contains(QStringLiteral("About peas."))) << list->previewWindow()->browser()->toPlainText().toStdString();
    picture(list->previewWindow()->window(), QStringLiteral("preview-follows"));
    // The arrow keys in the list, as the user walks it with the preview open.
    focus(list->listView());
    // Up moves to the row above the peas message, which is the beans one in this list, and the
    // preview follows the key too.
    QTest::keyClick(list->listView(), Qt::Key_Up);
    EXPECT_EQ(previewTitle(), QStringLiteral("Beans"));
    // A row not backed up has nothing to show: the preview closes, and stays closed.
    clickRow(QStringLiteral("Pending"));
    EXPECT_FALSE(previewShown());
    // Selecting a row that could be shown does not bring the closed preview back; only Space or
    // the button opens it.
    clickRow(QStringLiteral("Peas"));
    EXPECT_FALSE(previewShown());
}

TEST_F(TDWPreviewListTest, AnItemOpenedAgainShowsThePreviewMadeBefore)
{
    mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Beans"), 1, messageFile(message("Beans", "About beans.")));
    // A backed-up file in a second service, used at the end for how copies are made.
    const TDWDocRev::Ptr lease = revision(doc(QStringLiteral("docs"), QStringLiteral("f1"), QStringLiteral("file")), QStringLiteral("Lease.pdf"), 1);
    lease->setFilePath(QStringLiteral("Lease.pdf"));
    writeBackedUp(*lease, "%PDF-1.4 lease");
    save();
    // Every file under the quick-look folder, recursively, to see whether reopening writes new
    // ones.
    const auto scratchFiles = [] {
        QStringList files;
        for (QDirIterator it(TDWMasterStore::quickLookFolder(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        return files;
    };

    showList(Mail);
    clickRow(QStringLiteral("Beans"));
    press(Qt::Key_Space);
    ASSERT_TRUE(previewShown());
    // The URL of the preview first made for the message.
    const QUrl first = list->previewWindow()->previewItem().previewItemURL();
    const QStringList made = scratchFiles();
    // Two rounds of closing and reopening by Space in the list.
    for (int again = 0; again < 2; ++again) {
        focus(list->listView());
        QTest::keyClick(list->listView(), Qt::Key_Space);
        ASSERT_FALSE(previewShown());
        QTest::keyClick(list->listView(), Qt::Key_Space);
        ASSERT_TRUE(previewShown());
        EXPECT_EQ(list->previewWindow()->previewItem().previewItemURL(), first);
    }
    // Reopening wrote no scratch file, so the first preview's file is reused.
    EXPECT_EQ(scratchFiles(), made);

    // A file is copied once for its preview; opening it still hands out a copy of its own.
    const QUrl copy = TDWPreviewItem::previewItemForDocRev(*lease).previewItemURL();
    ASSERT_TRUE(copy.isLocalFile());
    // A second call returns the same copy's URL.
    EXPECT_EQ(TDWPreviewItem::previewItemForDocRev(*lease).previewItemURL(), copy);
    // Exactly one file more than after the message's preview.
    EXPECT_EQ(scratchFiles().size(), made.size() + 1);
    // A copy removed meanwhile is made again.
    QFile::remove(copy.toLocalFile());
    const QUrl remade = TDWPreviewItem::previewItemForDocRev(*lease).previewItemURL();
    // Only that a file exists again is checked, not that its path matches the old one.
    EXPECT_TRUE(QFileInfo(remade.toLocalFile()).isFile());
}

TEST_F(TDWPreviewListTest, ThePreviewButtonIsEnabledWhenASelectedRowsDownloadFinishes)
{
    // No bytes, so the revision is pending and has no file yet.
    const TDWDocRev::Ptr pending = mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Beans"), 1, QByteArray());
    save();
    showList(Mail);
    clickRow(QStringLiteral("Beans"));
    // Disabled while the selected row has no backed-up file.
    EXPECT_FALSE(list->quickLookButton()->isEnabled());

    // The file and the new status are written and saved first, so the list finds the revision
    // backed up when it reacts.
    writeBackedUp(*pending, messageFile(message("Beans", "About beans.")));
    pending->setExportStatus(TDWDocRev::BackedUp);
    save();
    // The list re-checks the row on this notification, which carries the revision's object id.
    BKSNotUtils::postNotificationName(TDWNotifications::RetrievalAttempted, nullptr,
                                      {{TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(pending->objectID())}});
    // The update arrives asynchronously, within 10 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->quickLookButton()->isEnabled(); }, 10000));
    QTest::mouseClick(list->quickLookButton(), Qt::LeftButton);
    ASSERT_TRUE(previewShown());
    EXPECT_TRUE(list->previewWindow()->browser()->toPlainText().contains(QStringLiteral("About beans.")));
}

TEST_F(TDWPreviewListTest, AMessageACardAndACalendarPreviewAsTheirFields)
{
    // The plain part holds a soft line break: "Plant the beans=", a newline, then " by Friday."
    // decodes to "Plant the beans by Friday.", as the expectation below requires.
    const QByteArray bytes = message("Seed order", "Plant the beans=\n by Friday.\n\nAnna");
    const TDWDocRev::Ptr seed = mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Seed order"), 1, messageFile(bytes));
    // An HTML-only message in ISO-8859-1 and base64, with one non-ASCII byte, so the preview must
    // undo the transfer encoding and the charset before dropping the tags.
    const TDWDocRev::Ptr htmlOnly = mail(doc(Mail, QStringLiteral("m2"), QStringLiteral("message")), QStringLiteral("News"), 1,
                                         messageFile("From: news@example.org\nSubject: News\nContent-Type: text/html; charset=iso-8859-1\n"
                                                     "Content-Transfer-Encoding: base64\n\n"
                                                     + QByteArray("<p>Beans are <b>up</b> \xe0 la ferme.</p>").toBase64() + "\n"));
    // A contact whose file is a vCard as the backup writes it.
    const TDWDocRev::Ptr card = revision(doc(QStringLiteral("contacts"), QStringLiteral("c1"), QStringLiteral("contact")), QStringLiteral("Anna Example"), 1);
    card->setFilePath(QStringLiteral("Anna Example.vcf"));
    // As the backup writes a card: item groups with their labels, escapes, a folded line.
    writeBackedUp(*card, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Example;Anna;;;\r\nFN:Anna Example\r\nORG:Bean Co\\, Ltd;\r\nTITLE:Gardener\r\n"
                         "item1.EMAIL;type=INTERNET;type=pref:anna@example.org\r\nitem1.X-ABLabel:_$!<Home>!$_\r\n"
                         "TEL;type=CELL:+1 555 0100\r\n"
                         "item2.ADR;type=HOME:;;12 Garden Lane;Springfield;IL;62701;USA\r\nitem2.X-ABLabel:_$!<Home>!$_\r\n"
                         "BDAY;value=date:1980-05-17\r\n"
                         "NOTE:Grows the broad beans for the whole street\\, and swaps seeds every spr\r\n ing\\nCall first\r\n"
                         "END:VCARD\r\n");
    // A repeating timed event in a named zone with an alarm, a one-day all-day event and a
    // three-day one; an all-day end value is the day after the last day, so a three-day span shows
    // its end two days after its start.
    const TDWDocRev::Ptr calendar = revision(doc(QStringLiteral("calendar"), QStringLiteral("k1"), QStringLiteral("calendarmeta")), QStringLiteral("Garden"), 1);
    calendar->setFilePath(QStringLiteral("Garden.ics"));
    writeBackedUp(*calendar, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tidewell//Tidewell Calendar Backup//EN\r\nX-WR-CALNAME:Garden plot\r\n"
                             "BEGIN:VEVENT\r\nDTSTART;TZID=Europe/Paris:20260302T090000\r\nDTEND;TZID=Europe/Paris:20260302T100000\r\n"
                             "RRULE:FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20260430T220000Z\r\nSUMMARY:Water the beans\r\nLOCATION:Allotment 7\\, north gate\r\n"
                             "DESCRIPTION:Bring the can\r\nBEGIN:VALARM\r\nACTION:EMAIL\r\nSUMMARY:Alarm notification\r\nEND:VALARM\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20260310\r\nDTEND;VALUE=DATE:20260311\r\nSUMMARY:Seed swap\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20260320\r\nDTEND;VALUE=DATE:20260323\r\nSUMMARY:Show\r\nEND:VEVENT\r\n"
                             "END:VCALENDAR\r\n");
    save();

    // Each case: the revision, strings the plain text must hold, strings it must not, and the
    // picture name, which also labels failures.
    const struct
    {
        TDWDocRev::Ptr revision;
        QStringList shown;
        QStringList notShown;
        const char *picture;
    } cases[] = {
        {seed,
         {QStringLiteral("From:"), QStringLiteral("Anna Example <anna@example.org>"), QStringLiteral("To:"),
          QStringLiteral("Alice <alice@example.com>, Bob <bob@example.net>"), QStringLiteral("Cc:"), QStringLiteral("carol@example.net"),
          QStringLiteral("Date:"), QStringLiteral("Subject:"), QStringLiteral("Seed order"), QStringLiteral("Plant the beans by Friday.\n\nAnna")},
         // No count line, no property list, no raw header or MIME structure, and the plain alternative alone.
         {QString::fromLatin1(TDWMessageFile::countLine(bytes.size())), QStringLiteral("date-sent"), QStringLiteral("plist"),
          QStringLiteral("Content-Type"), QStringLiteral("--b1"), QStringLiteral("The HTML part"), QStringLiteral("=\n")},
         "preview-message"},
        // A message with no plain text: its HTML part, decoded from its charset.
        {htmlOnly, {QStringLiteral("news@example.org"), QStringLiteral("Beans are up \u00e0 la ferme.")}, {QStringLiteral("<b>"), QStringLiteral("base64")},
         "preview-message-html"},
        {card,
         {QStringLiteral("Anna Example"), QStringLiteral("Bean Co, Ltd"), QStringLiteral("Gardener"), QStringLiteral("anna@example.org (home)"),
          QStringLiteral("+1 555 0100 (cell)"), QStringLiteral("12 Garden Lane\nSpringfield IL 62701\nUSA (home)"),
          QLocale().toString(QDate(1980, 5, 17), QLocale::LongFormat),
          QStringLiteral("Grows the broad beans for the whole street, and swaps seeds every spring\nCall first")},
         {QStringLiteral("BEGIN:VCARD"), QStringLiteral("item1"), QStringLiteral("X-ABLabel"), QStringLiteral("$!<"), QStringLiteral("\\")},
         "preview-card"},
        {calendar,
         {QStringLiteral("Garden plot"), QStringLiteral("Water the beans"),
          // Times in the user's zone.
          BKSDateFormatUtils::formatDate(QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone("Europe/Paris")).toLocalTime(), true),
          QStringLiteral("Allotment 7, north gate"), QStringLiteral("Bring the can"),
          QStringLiteral("Weekly on %1, %2, until ")
              .arg(QLocale().dayName(1, QLocale::ShortFormat), QLocale().dayName(4, QLocale::ShortFormat)),
          QStringLiteral("Seed swap"), QLocale().toString(QDate(2026, 3, 10), QLocale::LongFormat),
          // The last day of days, not the day after them.
          QLocale().toString(QDate(2026, 3, 22), QLocale::LongFormat)},
         // The alarm's own summary is not the event's.
         {QStringLiteral("BEGIN:"), QStringLiteral("DTSTART"), QStringLiteral("TZID"), QStringLiteral("FREQ"), QStringLiteral("Europe/Paris"),
          QStringLiteral("Alarm notification"), QLocale().toString(QDate(2026, 3, 11), QLocale::LongFormat),
          QLocale().toString(QDate(2026, 3, 23), QLocale::LongFormat)},
         "preview-calendar"},
    };
    // One window reused for every case, so each showRevision must replace all that the one before
    // showed.
    TDWPreviewWindowController window(*stack.engine);
    for (const auto &c : cases) {
        // showRevision takes an object id and reads the revision itself, unlike showPreviewItem.
        window.showRevision(c.revision->objectID());
        // Messages, cards and calendars are all shown as pages built from their fields.
        EXPECT_EQ(window.kind(), TDWPreviewWindowController::Kind::Page) << c.picture;
        const QString text = window.browser()->toPlainText();
        for (const QString &expected : c.shown)
            EXPECT_TRUE(text.contains(expected)) << c.picture << ": no " << expected.toStdString() << " in\n" << text.toStdString();
        for (const QString &unexpected : c.notShown)
            EXPECT_FALSE(text.contains(unexpected)) << c.picture << ": " << unexpected.toStdString() << " in\n" << text.toStdString();
        picture(window.window(), QString::fromLatin1(c.picture));
    }
}

TEST_F(TDWPreviewListTest, ARevisionInTheHistoryIsPreviewedAsInTheList)
{
    const TDWDoc::Ptr seeds = doc(Mail, QStringLiteral("m1"), QStringLiteral("message"));
    // The older revision is valid from hour 1 until 2 and the latest from 2, both of one document,
    // so the list shows one row and the history two.
    const TDWDocRev::Ptr older = mail(seeds, QStringLiteral("Seed order"), 1, messageFile(message("Seed order", "First words.")), 2);
    const TDWDocRev::Ptr latest = mail(seeds, QStringLiteral("Seed order, flagged"), 2, messageFile(message("Seed order, flagged", "Last words.")));
    save();
    showList(Mail);
    clickRow(QStringLiteral("Seed order, flagged"));
    ASSERT_EQ(list->listView()->selectedRows().size(), 1);
    // Opens the history for the selected row and returns its controller.
    TDWHistoryViewController *history = list->showHistoryFor(list->listView()->selectedRows().first());
    ASSERT_EQ(history->rows().size(), 2);
    // The table is found by type and the Preview button by its text; with several matches the last
    // wins.
    auto *table = history->window()->findChild<TDWRevisionTableView *>();
    ASSERT_TRUE(table);
    QPushButton *button = nullptr;
    for (QPushButton *candidate : history->window()->findChildren<QPushButton *>())
        if (candidate->text() == QStringLiteral("Preview"))
            button = candidate;
    ASSERT_TRUE(button);
    // Row 0 is the latest revision, as the check after Space shows.
    history->selectRow(0);
    ASSERT_TRUE(button->isEnabled());

    focus(table);
    // Space in the history's table opens the list's preview window on the selected revision.
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(previewShown());
    EXPECT_EQ(list->previewWindow()->revisionId(), latest->objectID());
    // The open preview follows the history's selection.
    focus(table);
    // Moving down to the older revision moves the open preview with it.
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(list->previewWindow()->revisionId(), older->objectID());
    EXPECT_TRUE(list->previewWindow()->browser()->toPlainText().contains(QStringLiteral("First words.")));
    picture(list->previewWindow()->window(), QStringLiteral("preview-history"));
    // The list and the history rebuilt after a listing keep their selections: the preview stays on the history's revision.
    list->addAsObserver();
    // Counted first, so the wait sees a new build and not the one showList ran.
    const int builds = list->buildsRun();
    // The notification names the fixture's account and the mail service, the ones the list shows.
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, nullptr,
                                      {{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, Mail}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->buildsRun() > builds && !list->building(); }, 20000));
    ASSERT_EQ(list->listView()->selectedRows().size(), 1);
    // After the rebuild the preview still shows the history's revision, not the list's latest one.
    EXPECT_EQ(list->previewWindow()->revisionId(), older->objectID());
    focus(table);
    // Escape in the table closes the preview.
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(previewShown());

    // The history's button toggles the preview as the list's does, on the history's selection.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(previewShown());
    EXPECT_EQ(list->previewWindow()->revisionId(), older->objectID());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(previewShown());
    focus(table);
    // Space opens from the table, and the next Space closes it wherever the focus has gone.
    QTest::keyClick(table, Qt::Key_Space);
    ASSERT_TRUE(previewShown());
    press(Qt::Key_Space);
    EXPECT_FALSE(previewShown());
}

// A file that does not read as its kind is shown as it is, never as a whole message or card.
TEST_F(TDWPreviewListTest, AFileThatDoesNotReadAsItsKindIsShownAsItIs)
{
    const QByteArray whole = messageFile(message("Beans", "About beans."));
    // Keeps a count line's length, measured by countLine(0), plus 40 bytes, so the file holds far
    // fewer bytes than its count line promises.
    const TDWDocRev::Ptr cut = mail(doc(Mail, QStringLiteral("m1"), QStringLiteral("message")), QStringLiteral("Cut short"), 1,
                                    whole.left(TDWMessageFile::countLine(0).size() + 40));
    // The message alone, with no count line and no property list around it.
    const TDWDocRev::Ptr unframed = mail(doc(Mail, QStringLiteral("m2"), QStringLiteral("message")), QStringLiteral("Unframed"), 1,
                                         message("Beans", "About beans."));
    const TDWDocRev::Ptr notACard = revision(doc(QStringLiteral("contacts"), QStringLiteral("c1"), QStringLiteral("contact")), QStringLiteral("Notes"), 1);
    notACard->setFilePath(QStringLiteral("Notes.vcf"));
    // A contact file that holds plain notes instead of a vCard.
    writeBackedUp(*notACard, "just some notes\n");
    save();
    TDWPreviewWindowController window(*stack.engine);
    for (const TDWDocRev::Ptr &rev : {cut, unframed, notACard}) {
        window.showRevision(rev->objectID());
        // Each is shown as it is, as text or with Open, never as a page of fields and never as
        // nothing.
        EXPECT_NE(window.kind(), TDWPreviewWindowController::Kind::Page) << rev->title().toStdString();
        EXPECT_NE(window.kind(), TDWPreviewWindowController::Kind::Nothing) << rev->title().toStdString();
    }
}

} // namespace
