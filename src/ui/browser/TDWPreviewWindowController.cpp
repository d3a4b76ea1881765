/*
 * Builds one top-level window around a stacked widget with three pages: the text browser for pages
 * and texts, a scroll area holding a picture label, and a page with an icon, a name and an Open
 * button. showPreviewItem and showRevision pass the item's local file to load, which picks the
 * page by the file's MIME type and records the kind shown. toggleRevision and followRevision let a
 * list drive the window from its selection, comparing against the revision id that showRevision
 * keeps. An event filter on the window turns its show and hide events into shownChanged, whatever
 * caused them.
 */
#include "ui/browser/TDWPreviewWindowController.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "ui/browser/TDWFileIcons.h"
#include "ui/browser/TDWPreviewBrowser.h"
#include "ui/browser/TDWViewControllerUtilities.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWPreviewWindowController", text);
}

// The text of at most `limit` bytes of the file: by its byte-order mark, else UTF-8.
QString readText(const QString &path, qint64 limit)
{
    // A file that cannot be opened gives an empty string, so the browser shows a blank page rather
    // than an error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.read(limit);
    // Only a byte-order mark decides here; a file without one is decoded as UTF-8 whatever it
    // holds.
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

} // namespace

TDWPreviewWindowController::TDWPreviewWindowController(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_window(std::make_unique<QWidget>(nullptr, Qt::Window))
    , m_stack(new QStackedWidget(m_window.get()))
    , m_browser(new TDWPreviewBrowser)
    , m_image(new QLabel)
    , m_imageScroll(new QScrollArea)
    , m_otherPage(new QWidget)
    , m_otherIcon(new QLabel(m_otherPage))
    , m_otherName(new QLabel(m_otherPage))
    , m_openButton(new QPushButton(localized("Open"), m_otherPage))
{
    // The limit is process-wide for QImageReader: a picture needing more to decode reads as a null
    // image, and load then falls through to the Other page.
    QImageReader::setAllocationLimit(ImageAllocationLimitMB);
    m_window->setObjectName(QStringLiteral("TDWPreviewWindow"));
    m_window->resize(720, 560);
    // The list or history it previews keeps the keyboard.
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    // The filter only watches for show and hide of this window and passes every event on.
    m_window->installEventFilter(this);
    // Both keys close the window while it has focus; WindowShortcut keeps them from firing while
    // another window is active.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Escape)}) {
        auto *closing = new QAction(m_window.get());
        closing->setShortcut(key);
        closing->setShortcutContext(Qt::WindowShortcut);
        connect(closing, &QAction::triggered, this, &TDWPreviewWindowController::close);
        m_window->addAction(closing);
    }

    // A click never follows the link in place; each clicked URL is handed to
    // TDWViewControllerUtilities::openUrl.
    connect(m_browser, &QTextBrowser::anchorClicked, this, [](const QUrl &url) { TDWViewControllerUtilities::openUrl(url); });

    m_image->setAlignment(Qt::AlignCenter);
    m_imageScroll->setWidget(m_image);
    // Resizable lets the label fill the viewport, so AlignCenter centres a picture smaller than
    // the window.
    m_imageScroll->setWidgetResizable(true);

    // Plain text, so a file name that looks like markup is shown literally.
    m_otherName->setTextFormat(Qt::PlainText);
    m_otherName->setAlignment(Qt::AlignCenter);
    m_otherName->setWordWrap(true);
    auto *otherLayout = new QVBoxLayout(m_otherPage);
    otherLayout->addStretch(1);
    m_otherIcon->setAlignment(Qt::AlignCenter);
    otherLayout->addWidget(m_otherIcon);
    otherLayout->addWidget(m_otherName);
    otherLayout->addWidget(m_openButton, 0, Qt::AlignHCenter);
    otherLayout->addStretch(1);
    // The item's URL is its read-only copy in the scratch folder.
    connect(m_openButton, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_item.previewItemURL()); });

    // load switches pages by widget, not by index; the browser, added first, is the page shown
    // before any load.
    m_stack->addWidget(m_browser);
    m_stack->addWidget(m_imageScroll);
    m_stack->addWidget(m_otherPage);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    TDWWindowUtilities::placeWindow(m_engine, m_window.get());
}

TDWPreviewWindowController::~TDWPreviewWindowController()
{
    // The window hides as it goes: nobody is to hear of it then.
    m_window->removeEventFilter(this);
}

void TDWPreviewWindowController::showPreviewItem(const TDWPreviewItem &item)
{
    // Cleared first so revisionId stays null for a plain item; showRevision sets it again only
    // after this call returns.
    m_revisionId = {};
    m_item = item;
    m_window->setWindowTitle(item.previewItemTitle());
    // toLocalFile gives an empty string for a URL that is not a local file, and load shows that
    // case as not backed up.
    m_kind = load(item.previewItemURL().toLocalFile());
    m_window->show();
    m_window->raise();
}

void TDWPreviewWindowController::showRevision(const TDWManagedObjectID &docRevId)
{
    // A fresh context for each call, reset once the item is built, so no managed object outlives
    // this method.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    // A missing object, or one that is not a TDWDocRev, yields a default TDWPreviewItem.
    const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, nullptr));
    const TDWPreviewItem item = revision ? TDWPreviewItem::previewItemForDocRev(*revision) : TDWPreviewItem();
    moc->reset();
    showPreviewItem(item);
    // Set after showPreviewItem, which clears it on entry.
    m_revisionId = docRevId;
}

void TDWPreviewWindowController::toggleRevision(const TDWManagedObjectID &docRevId)
{
    // Decides on visibility alone: an open window closes even when docRevId names another
    // revision, and a closed one ignores a null id.
    if (isVisible())
        close();
    else if (!docRevId.isNull())
        showRevision(docRevId);
}

void TDWPreviewWindowController::followRevision(const TDWManagedObjectID &docRevId)
{
    // Only an open window follows the selection; the revision already shown is not loaded again.
    if (!isVisible())
        return;
    if (docRevId.isNull())
        close();
    else if (docRevId != m_revisionId)
        showRevision(docRevId);
}

bool TDWPreviewWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Only Show and Hide of the window itself are reported; the event is never consumed.
    if (watched == m_window.get() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        emit shownChanged(event->type() == QEvent::Show);
    return QObject::eventFilter(watched, event);
}

void TDWPreviewWindowController::close()
{
    // Hides rather than deletes, so the same window and pages serve the next preview.
    m_window->hide();
}

bool TDWPreviewWindowController::isVisible() const
{
    return m_window->isVisible();
}

TDWPreviewWindowController::Kind TDWPreviewWindowController::load(const QString &path)
{
    // The previous text and picture are cleared first, so no page keeps what the last item left.
    m_browser->clear();
    m_image->clear();
    const QFileInfo info(path);
    // An empty path or one that is not a regular file (missing, or a folder) is shown as not
    // backed up, with no icon and no Open button.
    if (path.isEmpty() || !info.isFile()) {
        m_otherIcon->clear();
        m_otherName->setText(localized("This item is not backed up."));
        m_openButton->hide();
        m_stack->setCurrentWidget(m_otherPage);
        return Kind::Nothing;
    }
    // The default match looks at both the file name and its content.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    // HTML is tested before plain text because text/html inherits text/plain in the MIME database;
    // in the other order every page would show as its source.
    if (type.inherits(QStringLiteral("text/html"))) {
        m_browser->setHtml(readText(path, TextLimit));
        m_stack->setCurrentWidget(m_browser);
        return Kind::Page;
    }
    if (type.inherits(QStringLiteral("text/plain"))) {
        m_browser->setPlainText(readText(path, TextLimit));
        m_stack->setCurrentWidget(m_browser);
        return Kind::Text;
    }
    // A null image, whether undecodable or over the allocation limit, falls through to the Other
    // page.
    if (type.name().startsWith(QLatin1String("image/"))) {
        QImageReader reader(path);
        // Applies the file's orientation so a rotated photo shows upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull()) {
            // Pictures are only ever shrunk: in a 720×560 window the room is 696×536, so a
            // 2000×1000 picture is scaled to 696×348 keeping its 2:1 ratio, while a 600×400 one is
            // shown at full size.
            const QSize room = m_window->size() - QSize(24, 24);
            const QPixmap pixmap = QPixmap::fromImage(image);
            m_image->setPixmap(image.width() > room.width() || image.height() > room.height()
                                   ? pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   : pixmap);
            m_stack->setCurrentWidget(m_imageScroll);
            return Kind::Image;
        }
    }
    // The icon is chosen by the file's suffix alone.
    m_otherIcon->setPixmap(m_engine.part<TDWFileIcons>().iconForItem(info.suffix(), false).pixmap(64, 64));
    m_otherName->setText(info.fileName());
    // Shown again because the not-backed-up case hides it.
    m_openButton->show();
    m_stack->setCurrentWidget(m_otherPage);
    return Kind::Other;
}
