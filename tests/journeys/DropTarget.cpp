// A drop target for the journeys, as a file manager's folder window is one: it
// takes the files and folders dropped on it (text/uri-list), copies them into
// its folder and then writes "drop-N.done" naming what it copied, one a line.
// Its window's middle, on the screen, goes to "target" in the folder once the
// window is shown, for the journey's pointer.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace {

bool copyTree(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    if (!source.isDir())
        return QFile::copy(from, to);
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!copyTree(entry.filePath(), QDir(to).filePath(entry.fileName())))
            return false;
    return true;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}

class DropTarget : public QWidget
{
public:
    explicit DropTarget(QString folder)
        : m_folder(std::move(folder))
    {
        setWindowTitle(QStringLiteral("Drop Target"));
        setAcceptDrops(true);
        auto *layout = new QVBoxLayout(this);
        auto *label = new QLabel(QStringLiteral("Drop here"));
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }

    void dropEvent(QDropEvent *event) override
    {
        const QString into = QDir(m_folder).filePath(QStringLiteral("drop-%1").arg(++m_drops));
        QDir().mkpath(into);
        QStringList copied;
        for (const QUrl &url : event->mimeData()->urls()) {
            const QString name = QFileInfo(url.toLocalFile()).fileName();
            if (url.isLocalFile() && copyTree(url.toLocalFile(), QDir(into).filePath(name)))
                copied << name;
            else
                copied << QStringLiteral("FAILED ") + url.toString();
        }
        event->acceptProposedAction();
        writeFile(into + QStringLiteral(".done"), copied.join(QLatin1Char('\n')).toUtf8());
    }

    void showEvent(QShowEvent *) override
    {
        // Once the window manager has placed the window.
        QTimer::singleShot(300, this, [this] {
            const QPoint middle = mapToGlobal(rect().center());
            writeFile(QDir(m_folder).filePath(QStringLiteral("target")), QByteArray::number(middle.x()) + ' ' + QByteArray::number(middle.y()));
        });
    }

private:
    QString m_folder;
    int m_drops = 0;
};

} // namespace

// journey_drop_target FOLDER X Y: the window's top left corner at X, Y.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4)
        return 2;
    DropTarget target(arguments[1]);
    target.setGeometry(arguments[2].toInt(), arguments[3].toInt(), 220, 220);
    target.show();
    return app.exec();
}
