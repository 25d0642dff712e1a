// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainUnit.h"

#include "AboutUnit.h"
#include "ClipboardResult.h"
#include "CoreTextTranslation.h"
#include "Dialogs.h"
#include "FormControls.h"
#include "HeldInput.h"
#include "LoadReasons.h"
#include "QtEdge.h"
#include "codecs/ColourManagement.h"
#include "controls/PictBtn.h"
#include "controls/SystemColors.h"
#include "files/PictureFiles.h"
#include "files/SettingsFile.h"
#include "platform/PictureFormats.h"
#include "spi/HelperWait.h"
#include "util/BusyHelpers.h"
#include "util/FileBytes.h"
#include "util/MemoryBudget.h"
#include "util/Parallel.h"
#include "util/ScopeExit.h"
#include "util/VB.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <new>
#include <utility>

#include <sys/stat.h>

namespace kw {

namespace {

QString g_programDirectory;

// Sets a flag for the length of a scope and puts its earlier value back on every way out, so that a
// failure never leaves it behind and a handler run inside another does not clear the outer's flag.
class FlagScope
{
public:
    explicit FlagScope(bool& flag)
        : m_flag(flag)
        , m_before(flag)
    {
        m_flag = true;
    }
    ~FlagScope() { m_flag = m_before; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
    bool m_before;
};

// Where the plug-in collection's search stands: it runs once, after the window's first paint or at the
// first load that needs the plug-ins, whichever comes first.
enum class PluginSearch
{
    Waiting,
    Running,
    Done,
};
PluginSearch g_pluginSearch = PluginSearch::Done; // Waiting from the making of a collection

// The window whose events run while a plug-in works in its helper process (the newest one).
TfrmMain* g_waitingWindow = nullptr;

// Counts a scope's run in `depth` for its length.
class DepthScope
{
public:
    explicit DepthScope(int& depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~DepthScope() { --m_depth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& m_depth;
};

} // namespace

QString ProgramDirectory()
{
    return g_programDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : g_programDirectory;
}

QString SetProgramDirectory(const QString& directory)
{
    return std::exchange(g_programDirectory, directory);
}

SettingsLocation WindowSettingsLocation()
{
    return LocateSettingsFile(FileNameBytes(ProgramDirectory()), UserConfigHome());
}

TfrmMain::TfrmMain(DialogService* dialogs, std::vector<std::string> arguments, QWidget* parent)
    : QMainWindow(parent)
    , m_dialogs(dialogs)
    , m_arguments(std::move(arguments))
{
    setWindowTitle(QStringLiteral("Kaleidoweaver"));
    setObjectName("frmMain");
    setFont(WindowFont());
    resize(640, 400);
    BuildControls();
    BuildMenu();
    // The menu's shortcuts come before any control's own use of the same keys (the angle box would
    // otherwise take Ctrl+C and Ctrl+V for its text).
    qApp->installEventFilter(this);
    CreatePlugins();
    FormCreate();
}

void TfrmMain::CreatePlugins()
{
    // While a plug-in works in its helper process the window keeps painting and takes Escape and the
    // close request; the user's other input waits (WaitWhileHelperWorks).
    g_waitingWindow = this;
    SetHelperWaitHook([] {
        if (g_waitingWindow)
            return g_waitingWindow->WaitWhileHelperWorks();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return false;
    });
    // Made with the form. A program has one collection: a second window living at the same time (tests
    // make such) uses the first one's.
    if (SPIsInstance())
        return;
    SPIs1 = std::make_unique<TSPIs>();
    SPIs1->SetGraphicPreview(false);
    SPIs1->SetSearchOptions({TSPISearchOption::spsSusieDir, TSPISearchOption::spsAppDir});
    // The search waits for the window's first paint (a Windows plug-in's first start under Wine takes
    // seconds, a hanging one minutes): the window shows first, and says that it searches.
    SPIs1->SetAutoSearch(false);
    SPIs1->Loaded();
    g_pluginSearch = PluginSearch::Waiting;
}

TfrmMain::~TfrmMain()
{
    if (g_waitingWindow == this)
        g_waitingWindow = nullptr;
    FormDestroy();
}

void TfrmMain::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    if (m_painted)
        return;
    m_painted = true;
    // Once the first paint is on the screen. The timer is the window's child: a window that goes before
    // it fires takes it along.
    auto* search = new QTimer(this);
    search->setSingleShot(true);
    connect(search, &QTimer::timeout, this, [this, search] {
        search->deleteLater();
        Guarded([this] { SearchPlugins(); });
    });
    search->start(0);
}

void TfrmMain::SearchPlugins()
{
    if (g_pluginSearch != PluginSearch::Waiting)
        return;
    TSPIs* plugins = SPIsInstance();
    if (!plugins) {
        g_pluginSearch = PluginSearch::Done;
        return;
    }
    g_pluginSearch = PluginSearch::Running;
    {
        const DepthScope busy(m_busyDepth);
        SetStatus(tr("プラグイン検索中..."));
        SetBusyCursor(this, crHourGlass);
        StatusPanel0->repaint();
        const ScopeExit done([this] {
            g_pluginSearch = PluginSearch::Done;
            SetBusyCursor(this, crDefault);
            SetStatus(QString());
        });
        plugins->Search("*.spi");
    }
    AfterBusyWork();
}

bool TfrmMain::PluginsReady()
{
    // A load before the search (one given on the command line) searches now, the window painted first.
    if (g_pluginSearch == PluginSearch::Waiting) {
        if (isVisible() && !m_painted)
            repaint();
        SearchPlugins();
    }
    return g_pluginSearch == PluginSearch::Done;
}

bool TfrmMain::WaitWhileHelperWorks()
{
    const DepthScope waiting(m_helperWaits);
    {
        // Escape stops a load's plug-in call; elsewhere (a preview in the open dialog) it waits like any key.
        HeldInput held([this] {
            if (m_loadDepth > 0)
                m_stopRequested = true;
        });
        held.LetEventsRun();
    }
    return m_stopRequested;
}

void TfrmMain::QueueLoad(bool fromClipboard, const QString& warning)
{
    m_queuedLoads.push_back([this, fromClipboard, warning, name = FileName] {
        FileName = name;
        LoadSequence(fromClipboard, warning);
    });
}

void TfrmMain::AfterBusyWork()
{
    if (m_busyDepth > 0)
        return;
    m_stopRequested = false;
    while (!m_queuedLoads.empty() && m_busyDepth == 0 && g_pluginSearch != PluginSearch::Running) {
        const std::function<void()> load = std::move(m_queuedLoads.front());
        m_queuedLoads.erase(m_queuedLoads.begin());
        load();
    }
    if (m_closePending && m_busyDepth == 0) {
        m_closePending = false;
        close();
    }
}

void TfrmMain::BuildControls()
{
    // Left: the settings above the source view, split by Splitter1. Right of Splitter2: the result.
    Splitter2 = new QSplitter(Qt::Horizontal, this);
    Splitter2->setObjectName("Splitter2");
    Splitter2->setHandleWidth(6);
    Splitter2->setChildrenCollapsible(false);
    setCentralWidget(Splitter2);

    Panel1 = new QWidget(Splitter2);
    Panel1->setObjectName("Panel1");
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Vertical, Panel1);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setChildrenCollapsible(false);
    panelLayout->addWidget(Splitter1);

    ScrollBox2 = new QScrollArea(Splitter1);
    ScrollBox2->setObjectName("ScrollBox2");
    ScrollBox2->setFrameShape(QFrame::NoFrame);
    auto* settings = new QWidget;
    settings->setFixedSize(319, 110);
    ScrollBox2->setWidget(settings);

    BuildSettings(settings);
    BuildSourcePanel();
    BuildResultPanel();
    StatusPanel0 = new QLabel(this);
    StatusPanel0->setObjectName("StatusPanel0");
    StatusPanel0->setMinimumWidth(50);
    statusBar()->addWidget(StatusPanel0);
    StatusAxis = new QLabel(this);
    StatusAxis->setObjectName("StatusAxis");
    statusBar()->addWidget(StatusAxis);

    ConnectEvents();
}

// The three choices above the source view: direction, angle with its background colour, result turn.
void TfrmMain::BuildSettings(QWidget* settings)
{
    optSymDir = new TRadioGroup(
        tr("シンメトリー方向"),
        {tr("水平方向 左から"), tr("水平方向 右から"), tr("垂直方向 上から"), tr("垂直方向 下から")}, settings);
    optSymDir->setObjectName("optSymDir");
    optSymDir->setGeometry(0, 0, 124, 108);

    GroupBox2 = new QGroupBox(tr("元画像回転"), settings);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(126, 0, 86, 108);
    txtRotate = new TAngleMemo(GroupBox2);
    txtRotate->setObjectName("txtRotate");
    txtRotate->setGeometry(8, 18, 44, 20);
    txtRotate->setText("0");
    udRotate = new TUpDown(txtRotate, -360, 360, GroupBox2);
    udRotate->setObjectName("udRotate");
    udRotate->setGeometry(52, 18, 16, 20);
    auto* degrees = new QLabel(tr("度"), GroupBox2);
    degrees->setObjectName("lblDegrees");
    degrees->setGeometry(72, 21, 16, 14);
    auto* backLabel = new QLabel(tr("背景色："), GroupBox2);
    backLabel->setObjectName("lblBackColor");
    backLabel->setGeometry(4, 40, 48, 14);
    cmdBackColor = new TPictureButton(GroupBox2);
    cmdBackColor->setObjectName("cmdBackColor");
    cmdBackColor->setGeometry(53, 38, 21, 17);
    cmdBackColor->setToolTip(tr("背景の色です"));
    cmdBackColor->SetColorChange(false);
    cmdBackColor->SetFocusStyle(TFocusStyle::bfsStdButton);
    cmdBackColor->SetColor(clLime);
    cmdBackColor->SetStretch(false);
    cmdBackColor->SetTabStop(true);

    optPaintDir =
        new TRadioGroup(tr("結果を回転"), {tr("なし"), tr("右へ90度"), tr("左へ90度"), tr("180度")}, settings);
    optPaintDir->setObjectName("optPaintDir");
    optPaintDir->setGeometry(214, 0, 104, 108);

    Image1 = new QLabel(settings);
    Image1->setObjectName("Image1");
    Image1->hide();
    LayOutSettings();
}

namespace {

// The top of the area below a group box's title, in the box's style and font.
int BelowTitle(const QGroupBox* box)
{
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.lineWidth = 1;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, box).top();
}

// Width and height of a widget's text as it needs them, at least those of its design.
QSize AtLeast(const QWidget* widget, int width, int height)
{
    return widget->sizeHint().expandedTo(QSize(width, height));
}

} // namespace

// The rotation box's controls at their design places, moved on where the font makes a text longer or
// higher than its design: the angle's row, then the colour's row below it.
QSize TfrmMain::LayOutRotationBox()
{
    auto* degrees = GroupBox2->findChild<QLabel*>("lblDegrees");
    auto* backLabel = GroupBox2->findChild<QLabel*>("lblBackColor");
    const int top = std::max(18, BelowTitle(GroupBox2));
    const int rowHeight = std::max(20, txtRotate->sizeHint().height());
    txtRotate->setGeometry(8, top, 44, rowHeight);
    udRotate->setGeometry(52, top, 16, rowHeight);
    const QSize degreesSize = AtLeast(degrees, 16, 14);
    degrees->setGeometry(72, top + (rowHeight - degreesSize.height()) / 2, degreesSize.width(), degreesSize.height());
    const QSize backSize = AtLeast(backLabel, 48, 14);
    const int second = top + rowHeight;
    backLabel->setGeometry(4, second + 2, backSize.width(), backSize.height());
    cmdBackColor->move(4 + backSize.width() + 1, second);
    const int right = std::max({degrees->geometry().right(), cmdBackColor->geometry().right()}) + 4;
    const int bottom = std::max(backLabel->geometry().bottom(), cmdBackColor->geometry().bottom()) + 6;
    return QSize(std::max({86, right, GroupBox2->minimumSizeHint().width()}), std::max(108, bottom));
}

// The three choices side by side, each at least its design's size and as large as its texts need in
// the font the system gives (a Japanese locale's font sets the direction's items wider than others).
void TfrmMain::LayOutSettings()
{
    const QSize rotation = LayOutRotationBox();
    const QSize direction = AtLeast(optSymDir, 124, 108).expandedTo(optSymDir->minimumSizeHint());
    const QSize turn = AtLeast(optPaintDir, 104, 108).expandedTo(optPaintDir->minimumSizeHint());
    const int height = std::max({direction.height(), rotation.height(), turn.height()});
    optSymDir->setGeometry(0, 0, direction.width(), height);
    GroupBox2->setGeometry(optSymDir->geometry().right() + 3, 0, rotation.width(), height);
    optPaintDir->setGeometry(GroupBox2->geometry().right() + 3, 0, turn.width(), height);
    ScrollBox2->widget()->setFixedSize(optPaintDir->geometry().right() + 2, height + 2);
    // Once the window stands, a font that enlarges the choices enlarges their part of the window too.
    GrowFirstPane(Splitter2, SettingsPanelWidth());
    GrowFirstPane(Splitter1, SettingsPanelHeight());
}

// The left panel's width and the settings' height above the source view: the design's 325 and 113, or
// more when the choices need it.
int TfrmMain::SettingsPanelWidth() const
{
    return std::max(325, ScrollBox2->widget()->width() + 6);
}

int TfrmMain::SettingsPanelHeight() const
{
    return std::max(113, ScrollBox2->widget()->height() + 3);
}

// Gives the first of a splitter's two panes at least `size`, taken from the second.
void TfrmMain::GrowFirstPane(QSplitter* splitter, int size)
{
    if (!splitter || splitter->count() != 2)
        return;
    const QList<int> sizes = splitter->sizes();
    if (sizes.front() < size)
        splitter->setSizes({size, std::max(sizes.back() - (size - sizes.front()), 0)});
}

// The source view with the two axis track bars, below the settings.
void TfrmMain::BuildSourcePanel()
{
    pnlSrc = new QWidget(Splitter1);
    pnlSrc->setObjectName("pnlSrc");
    pnlSrc->installEventFilter(this); // its resizes lay the view and the track bars out
    trbHorizon = new TTrackBar(Qt::Horizontal, pnlSrc);
    trbHorizon->setObjectName("trbHorizon");
    trbHorizon->setGeometry(18, 0, 300, 25);
    trbVertical = new TTrackBar(Qt::Vertical, pnlSrc);
    trbVertical->setObjectName("trbVertical");
    trbVertical->setGeometry(0, 18, 25, 200);
    trbVertical->hide();
    paintboxSrc = new TPaintBox(pnlSrc);
    paintboxSrc->setObjectName("paintboxSrc");
    paintboxSrc->move(25, 25);
    paintboxSrc->hide();
    Splitter1->addWidget(ScrollBox2);
    Splitter1->addWidget(pnlSrc);
    Splitter1->setSizes({SettingsPanelHeight(), 250});
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
}

// The result view, right of Splitter2.
void TfrmMain::BuildResultPanel()
{
    ScrollBox1 = new QScrollArea(Splitter2);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(true);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    paintboxDst = new TPaintBox(nullptr);
    paintboxDst->setObjectName("paintboxDst");
    ScrollBox1->setWidget(paintboxDst);
    paintboxDst->hide();
    Splitter2->addWidget(Panel1);
    Splitter2->addWidget(ScrollBox1);
    Splitter2->setSizes({SettingsPanelWidth(), 309});
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
}

// Events to handlers.
void TfrmMain::ConnectEvents()
{
    optSymDir->OnClick = [this] { Guarded([this] { optSymDirClick(); }); };
    optPaintDir->OnClick = [this] { Guarded([this] { optPaintDirClick(); }); };
    txtRotate->OnChange = [this] { Guarded([this] { txtRotateChange(); }); };
    txtRotate->OnEnter = [this] { Guarded([this] { txtRotateEnter(); }); };
    udRotate->OnClick = [this](TUpDown::Button) { Guarded([this] { udRotateClick(); }); };
    cmdBackColor->OnClick = [this](TPictureButton*) { Guarded([this] { cmdBackColorClick(); }); };
    trbHorizon->OnChange = [this] { Guarded([this] { trbHorizonChange(); }); };
    trbVertical->OnChange = [this] { Guarded([this] { trbVerticalChange(); }); };
    paintboxSrc->OnPaint = [this](QPainter& p) { Guarded([&] { paintboxSrcPaint(p); }); };
    paintboxDst->OnPaint = [this](QPainter& p) { Guarded([&] { paintboxDstPaint(p); }); };
    paintboxSrc->OnMouseDown = [this](Qt::MouseButton b, int x, int y) {
        Guarded([&] { paintboxSrcMouseDown(b, x, y); });
    };
    paintboxSrc->OnMouseMove = [this](Qt::MouseButtons b, int x, int y) {
        Guarded([&] { paintboxSrcMouseMove(b, x, y); });
    };
    paintboxSrc->OnMouseUp = [this](Qt::MouseButton b, int x, int y) { Guarded([&] { paintboxSrcMouseUp(b, x, y); }); };
    // While the slider is dragged its exact position shows in the status bar, as during a drag on the view.
    for (TTrackBar* bar : {trbHorizon, trbVertical})
        connect(bar, &QSlider::sliderReleased, this, [this] { ShowAxisPosition(std::nullopt); });
    optSymDir->SetItemIndex(0);
    optPaintDir->SetItemIndex(0);
}

void TfrmMain::BuildMenu()
{
    QStyle* s = style();
    QMenu* file = menuBar()->addMenu(tr("ﾌｧｲﾙ(&F)"));
    mnuFileOpen = file->addAction(s->standardIcon(QStyle::SP_DialogOpenButton), tr("開く(O)..."));
    mnuFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mnuFileSave = file->addAction(s->standardIcon(QStyle::SP_DialogSaveButton), tr("保存(S)..."));
    mnuFileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuFileSaveOpt = file->addAction(tr("保存設定..."));
    file->addSeparator();
    mnuFileEnd = file->addAction(s->standardIcon(QStyle::SP_DialogCloseButton), tr("終了(&X)"));
    mnuFileEnd->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* edit = menuBar()->addMenu(tr("編集(&E)"));
    mnuEditCopy = edit->addAction(s->standardIcon(QStyle::SP_FileDialogContentsView), tr("できた画像をコピー(&C)"));
    mnuEditCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEditPaste = edit->addAction(s->standardIcon(QStyle::SP_ArrowDown), tr("元画像として貼り付け(&V)"));
    mnuEditPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    QMenu* help = menuBar()->addMenu(tr("ﾍﾙﾌﾟ(&H)"));
    mnuAbout = help->addAction(tr("ﾊﾞｰｼﾞｮﾝ情報(&A)"));

    const std::pair<QAction*, void (TfrmMain::*)()> bindings[] = {
        {mnuFileOpen, &TfrmMain::mnuFileOpenClick},
        {mnuFileSave, &TfrmMain::mnuFileSaveClick},
        {mnuFileSaveOpt, &TfrmMain::mnuFileSaveOptClick},
        {mnuFileEnd, &TfrmMain::mnuFileEndClick},
        {mnuEditCopy, &TfrmMain::mnuEditCopyClick},
        {mnuEditPaste, &TfrmMain::mnuEditPasteClick},
        {mnuAbout, &TfrmMain::mnuAboutClick},
    };
    for (const auto& [action, handler] : bindings)
        connect(action, &QAction::triggered, this, [this, handler = handler] { Guarded([&] { (this->*handler)(); }); });
}

void TfrmMain::FormCreate()
{
    FirstActivate = true;
    NoImage = true;
    FileName.clear();
    JpegQuality = 75;
    InChange = false;
    SrcBitmap = TABitmap();
    DstBitmap = TABitmap();
    RotBitmap = TABitmap();
    m_fittedSourceFresh = false;
    trbHorizon->setToolTip(QString::number(trbHorizon->Position()));
    trbVertical->setToolTip(QString::number(trbVertical->Position()));
    RotAngle = static_cast<std::int32_t>(Val(txtRotate->text().toStdString()).ToTruncated());
    RotBackColor = cmdBackColor->Color();
    setAcceptDrops(true);
    Composing = false;
}

void TfrmMain::FormDestroy()
{
    SrcBitmap = TABitmap();
    DstBitmap = TABitmap();
    RotBitmap = TABitmap();
}

// ---- Composer ----

void TfrmMain::UpdateRotatedSource()
{
    const auto angle = static_cast<std::int32_t>(Val(txtRotate->text().toStdString()).ToTruncated());
    const TColor color = cmdBackColor->Color();
    if (angle == RotAngle && color == RotBackColor)
        return;
    RotAngle = angle;
    RotBackColor = color;
    const auto start = std::chrono::steady_clock::now();
    // The engine takes plain colours in the picture's own colours: a system colour is looked up in the
    // palette here, and the colour, chosen in sRGB, is converted into the picture's profile, so that the
    // uncovered corners show the chosen colour.
    BuildRotatedSource(SrcBitmap, angle, ColourInProfile(ResolveSystemColor(color), SrcBitmap.Profile()), RotBitmap);
    m_fittedSourceFresh = false;
    m_engineTime += std::chrono::steady_clock::now() - start;
}

void TfrmMain::ComposeResult()
{
    if (FirstActivate || NoImage || FileName.empty())
        return;
    // A composition asked for while one runs (through the waiting events it lets run) is applied
    // when the running one ends, with the controls as they are then: none is lost, none runs inside
    // another, and however many arrive meanwhile, one more composition takes them all.
    if (m_composeRunning) {
        m_composePending = true;
        return;
    }
    FlagScope running(m_composeRunning);
    do {
        m_composePending = false;
        ComposeOnce();
    } while (m_composePending && !NoImage);
}

void TfrmMain::ComposeOnce()
{
    ++m_composeCount;
    const auto dir = static_cast<SymDir>(optSymDir->ItemIndex());
    const int axis = IsHorizontal(dir) ? trbHorizon->Position() : trbVertical->Position();
    DoEvents();
    UpdateRotatedSource();
    DoEvents();
    try {
        if (optSymDir->ItemIndex() < 0 || optSymDir->ItemIndex() > 3)
            return;
        // A picture one pixel wide or high has no axis in that direction: nothing to mirror.
        if (!AxisInside(RotBitmap.Width(), RotBitmap.Height(), dir, axis)) {
            DstBitmap = TABitmap();
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        kw::ComposeResult(RotBitmap, dir, axis, ResultTurnFromIndex(optPaintDir->ItemIndex()), DstBitmap);
        m_engineTime += std::chrono::steady_clock::now() - start;
        DoEvents();
    } catch (const std::bad_alloc&) {
        ErrorBox(tr("ｼﾝﾒﾄﾘｰ処理ｴﾗｰ") + "\r\n" + tr("Out of memory"));
    } catch (const std::exception& e) {
        ErrorBox(tr("ｼﾝﾒﾄﾘｰ処理ｴﾗｰ") + "\r\n" + QString::fromUtf8(e.what()));
    }
}

// ---- Loading ----

bool TfrmMain::LoadSourceImage(bool fromClipboard)
{
    // A load that fails leaves the window as it was: the earlier picture, its result and every
    // control go on working (NoImage returns to its value before the load).
    const bool noImageBefore = NoImage;
    bool installed = false;
    const ScopeExit keepEarlier([&] {
        if (!installed)
            NoImage = noImageBefore;
    });
    NoImage = true;
    m_loadReport = LoadReport{};
    TABitmap picture;
    if (fromClipboard) {
        const QImage image = QGuiApplication::clipboard()->image();
        if (image.isNull())
            throw std::runtime_error("The clipboard's bitmap cannot be read");
        ImageToBitmap(image, picture);
    } else {
        // The loader counts, on top of the picture, the source, rotated source and result made from it.
        const PictureCopiesReserve reserve(3);
        if (!LoadSourcePicture(FileName, Image1Picture, picture, m_loadReport)) {
            // The box words the reason in the window's language; the loader's own words go to the terminal.
            std::fprintf(stderr, "kaleidoweaver: %s: %s\n", FileName.c_str(), m_loadReport.failure.text.c_str());
            return false;
        }
    }
    // The copy first: when it fails for want of memory, the earlier source is still whole.
    TABitmap rotated = picture;
    SrcBitmap = std::move(picture);
    RotBitmap = std::move(rotated);
    m_fittedSourceFresh = false;
    RotAngle = 0;
    LastHorizon = -1;
    trbHorizon->SetMax(SrcBitmap.Width() - 1);
    trbHorizon->SetPosition(trbHorizon->Max() / 2);
    LastVertical = -1;
    trbVertical->SetMax(SrcBitmap.Height() - 1);
    trbVertical->SetPosition(trbVertical->Max() / 2);
    // The angle the next composition applies is the box's: recording it keeps every later change of
    // the box (clearing it included) from being taken for no change.
    LastAngleValue = static_cast<std::int32_t>(Val(txtRotate->text().toStdString()).ToTruncated());
    NoImage = false;
    installed = true;
    return true;
}

void TfrmMain::LoadSequence(bool fromClipboard, const QString& warning)
{
    // A load asked for while a plug-in works in its helper, or before the plug-ins are searched (a
    // picture on the command line, a drop while the search runs), waits for that to end; it is never
    // refused for an extension the search had yet to bring.
    if (m_helperWaits > 0 || (!fromClipboard && !PluginsReady())) {
        QueueLoad(fromClipboard, warning);
        return;
    }
    {
        const DepthScope busy(m_busyDepth);
        const DepthScope loading(m_loadDepth);
        RunLoadSequence(fromClipboard, warning);
    }
    AfterBusyWork();
}

void TfrmMain::RunLoadSequence(bool fromClipboard, const QString& warning)
{
    SetStatus(tr("画像ロード中..."));
    SetBusyCursor(this, crHourGlass);
    DoEvents();
    // A failure that escapes the load still gives back the cursor and the status panel.
    bool finished = false;
    ScopeExit restore([&] {
        if (!finished) {
            SetBusyCursor(this, crDefault);
            SetStatus(QString());
        }
    });
    const bool ok = LoadSourceImage(fromClipboard);
    // After a failed load the earlier picture and its result stand as they were: nothing to compose.
    if (ok)
        optSymDirClick();
    // A load that arrives through the waiting events of a running composition (a drop, a paste)
    // finds the track bar handlers' guards set, and their composition would be lost: the new
    // picture is composed here instead (after the running composition when there is one).
    if (ok && (Composing || InChange)) {
        FlagScope composing(Composing);
        ComposeResult();
    }
    SetBusyCursor(this, crDefault);
    finished = true;
    // A load the user stopped (Escape while a plug-in worked) ends without a word.
    if (!ok && !m_stopRequested)
        Warning(warning + "\r\n" + LoadReasons::Text(m_loadReport.failure));
    else if (ok && m_loadReport.damaged)
        Warning(LoadReasons::DamagedWarning());
    SetStatus(QString());
    paintboxSrc->setVisible(true);
    paintboxDst->setVisible(true);
}

// ---- Views ----

namespace {

// Converts a view's drawn copy to sRGB, in bands on every core: an axis step converts the result's view
// once, and on one core that would halve the steps a second.
void ConvertDrawnCopy(const ColourProfile& profile, TABitmap& drawn)
{
    const SrgbConverter converter(profile);
    constexpr int kBandPixels = 16384;
    const int width = drawn.Width(), height = drawn.Height();
    const int bands = std::clamp(static_cast<int>(static_cast<std::int64_t>(width) * height / kBandPixels), 1,
                                 std::max(1, std::min(height, WorkerCount())));
    ParallelFor(bands, [&](int band) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(height) * band / bands);
        const int y1 = static_cast<int>(static_cast<std::int64_t>(height) * (band + 1) / bands);
        converter.Convert(drawn.ScanLine(y0), drawn.ScanLine(y0), static_cast<std::size_t>(y1 - y0) * width);
    });
}

} // namespace

void TfrmMain::DrawBitmapFitted(QPainter& canvas, const ViewRect& rect, const TABitmap& image, TABitmap& drawn,
                                bool reuse)
{
    if (image.Empty() || rect.width <= 0 || rect.height <= 0)
        return;
    const bool ready = reuse && drawn.Width() == rect.width && drawn.Height() == rect.height;
    // Straight from the pixel words: nearest-neighbour scaling to the drawn size, into a picture of
    // its own whose fourth bytes are then made opaque (the engine's are 0, which a surface with an
    // alpha channel, such as a Wayland window, would show as transparent). That picture keeps its
    // memory from one size to the next: the result's size changes with every axis step, and fresh
    // memory costs more than the drawing.
    try {
        if (!ready)
            drawn.Reshape(rect.width, rect.height);
    } catch (const std::bad_alloc&) {
        return; // no memory for the view: it stays empty
    }
    QImage fitted(reinterpret_cast<uchar*>(drawn.Bits()), rect.width, rect.height,
                  static_cast<qsizetype>(rect.width) * 4, QImage::Format_RGB32);
    if (!ready) {
        {
            QPainter scaler(&fitted);
            scaler.setRenderHint(QPainter::SmoothPixmapTransform, false);
            scaler.drawImage(fitted.rect(), ImageView(image));
        }
        // The screen shows sRGB (the platform reports no profile of its own): a picture of other
        // colours is converted, the drawn copy only, at the size it is drawn.
        if (!image.Profile().Empty())
            ConvertDrawnCopy(image.Profile(), drawn);
        MakeOpaque(fitted);
    }
    canvas.drawImage(QPoint(rect.left, rect.top), fitted);
}

void TfrmMain::paintboxDstPaint(QPainter& canvas)
{
    if (Composing)
        return;
    const ViewRect r = FitRect(DstBitmap.Width(), DstBitmap.Height(), paintboxDst->width(), paintboxDst->height());
    DrawBitmapFitted(canvas, r, DstBitmap, FittedView, false);
}

void TfrmMain::paintboxSrcPaint(QPainter& canvas)
{
    if (Composing)
        return;
    const int iw = SrcBitmap.Width(), ih = SrcBitmap.Height();
    const ViewRect r = FitRect(iw, ih, paintboxSrc->width(), paintboxSrc->height());
    // The rotated source changes only with the angle, the colour or a new picture; an axis step
    // repaints this view for its line alone, and draws the copy it drew before.
    DrawBitmapFitted(canvas, r, RotBitmap, FittedSource, m_fittedSourceFresh);
    m_fittedSourceFresh = true;
    SrcViewRect = {r.left, r.top, r.width, r.height};
    if (r.width <= 0 || r.height <= 0)
        return;
    // The axis: a one-pixel line in inverted colours.
    canvas.save();
    canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    switch (optSymDir->ItemIndex()) {
    case 0:
    case 1:
        if (const auto off = AxisLineOffset(r.width, trbHorizon->Position(), iw))
            canvas.fillRect(QRect(r.left + *off, r.top, 1, r.height), Qt::white);
        break;
    case 2:
    case 3:
        if (const auto off = AxisLineOffset(r.height, trbVertical->Position(), ih))
            canvas.fillRect(QRect(r.left, r.top + *off, r.width, 1), Qt::white);
        break;
    default:
        break;
    }
    canvas.restore();
}

// An axis or angle change recomposes and repaints both views (the axis letting waiting events run
// after each view). A change that arrives while another composes marks one more composition, which
// the running one makes with the latest state when it ends.
void TfrmMain::RecomposeForChange(bool eventsAfterEachView)
{
    if (Composing || InChange) {
        m_composePending = true;
        return;
    }
    FlagScope inChange(InChange);
    do {
        m_composePending = false;
        {
            FlagScope composing(Composing);
            ComposeResult();
        }
        paintboxSrc->repaint();
        if (eventsAfterEachView)
            DoEvents();
        paintboxDst->repaint();
        if (eventsAfterEachView)
            DoEvents();
    } while (m_composePending && !NoImage);
}

void TfrmMain::TrackBarChange(TTrackBar* trackBar, std::int32_t& last)
{
    if (NoImage || trackBar->Position() == last)
        return;
    last = trackBar->Position();
    trackBar->setToolTip(QString::number(trackBar->Position()));
    if (m_axisDrag || trackBar->isSliderDown())
        ShowAxisPosition(trackBar->Position());
    RecomposeForChange(true);
}

void TfrmMain::ShowAxisPosition(std::optional<int> position)
{
    StatusAxis->setText(position ? tr("軸の位置: %1").arg(*position) : QString());
}

void TfrmMain::trbHorizonChange()
{
    TrackBarChange(trbHorizon, LastHorizon);
}

void TfrmMain::trbVerticalChange()
{
    TrackBarChange(trbVertical, LastVertical);
}

void TfrmMain::optSymDirClick()
{
    LastHorizon = -1;
    LastVertical = -1;
    switch (optSymDir->ItemIndex()) {
    case 0:
    case 1:
        trbHorizon->show();
        trbVertical->hide();
        trbHorizonChange();
        break;
    case 2:
    case 3:
        trbVertical->show();
        trbHorizon->hide();
        trbVerticalChange();
        break;
    default:
        trbHorizon->hide();
        trbVertical->hide();
        break;
    }
}

void TfrmMain::optPaintDirClick()
{
    if (NoImage)
        return;
    {
        FlagScope composing(Composing);
        ComposeResult();
    }
    paintboxDst->repaint();
}

void TfrmMain::pnlSrcResize()
{
    paintboxSrc->resize(std::max(pnlSrc->width() - paintboxSrc->x(), 0),
                        std::max(pnlSrc->height() - paintboxSrc->y(), 0));
    trbHorizon->resize(std::max(pnlSrc->width() - trbHorizon->x(), 0), trbHorizon->height());
    trbVertical->resize(trbVertical->width(), std::max(pnlSrc->height() - trbVertical->y(), 0));
}

void TfrmMain::paintboxSrcMouseDown(Qt::MouseButton, int x, int y)
{
    if (NoImage)
        return;
    const auto& r = SrcViewRect;
    if (x < r.left || x > r.left + r.width || y < r.top || y > r.top + r.height)
        return;
    // The axis follows the pointer while the button stays down (paintboxSrcMouseMove).
    m_axisDrag = true;
    MoveAxisTo(x, y);
}

void TfrmMain::paintboxSrcMouseMove(Qt::MouseButtons, int x, int y)
{
    if (!m_axisDrag || NoImage)
        return;
    // Past the picture's edges the axis stays at the edge the pointer passed.
    const auto& r = SrcViewRect;
    MoveAxisTo(std::clamp(x, r.left, r.left + r.width), std::clamp(y, r.top, r.top + r.height));
}

void TfrmMain::paintboxSrcMouseUp(Qt::MouseButton, int, int)
{
    m_axisDrag = false;
    ShowAxisPosition(std::nullopt);
}

void TfrmMain::MoveAxisTo(int x, int y)
{
    const auto& r = SrcViewRect;
    switch (optSymDir->ItemIndex()) {
    case 0:
    case 1:
        if (const auto p = ClickPosition(SrcBitmap.Width(), x, r.left, r.width))
            trbHorizon->SetPosition(*p);
        break;
    case 2:
    case 3:
        if (const auto p = ClickPosition(SrcBitmap.Height(), y, r.top, r.height))
            trbVertical->SetPosition(*p);
        break;
    default:
        break;
    }
}

// ---- Commands ----

void TfrmMain::mnuFileOpenClick()
{
    // The dialog lists the plug-ins' formats: it waits for their search.
    if (m_helperWaits > 0 || !PluginsReady()) {
        m_queuedLoads.push_back([this] { mnuFileOpenClick(); });
        return;
    }
    QString chosen;
    const QString filter = TranslateOpenFilter(PictureFormatRegistry::Instance().OpenDialogFilter());
    bool confirmed = false;
    {
        // While the dialog is shown its preview takes the plug-ins' preview pictures.
        TSPIs* plugins = SPIsInstance();
        if (plugins)
            plugins->SetGraphicPreview(true);
        const ScopeExit previewOff([plugins] {
            if (plugins)
                plugins->SetGraphicPreview(false);
        });
        confirmed = m_dialogs->OpenPicture(this, filter, &chosen);
    }
    if (!confirmed)
        return;
    FileName = FileNameBytes(chosen);
    LoadSequence(false, tr("この画像ファイルは内部処理の都合で対応できないフォーマットです。"));
}

void TfrmMain::mnuEditPasteClick()
{
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    if (!offered || !offered->hasImage())
        return;
    FileName.assign(1, ' '); // one blank: composing needs a name
    LoadSequence(true, tr("この画像ファイルは対応できないフォーマットです。"));
}

void TfrmMain::WMDropFiles(const std::vector<std::string>& paths)
{
    if (paths.empty() || paths.front().empty())
        return;
    FileName = paths.front();
    LoadSequence(false, tr("この画像ファイルは対応できないフォーマットです。"));
}

void TfrmMain::mnuEditCopyClick()
{
    // Nothing to copy before the first result.
    if (DstBitmap.Empty())
        return;
    QGuiApplication::clipboard()->setMimeData(new ClipboardResult(DstBitmap));
}

void TfrmMain::cmdBackColorClick()
{
    TColor chosen = 0;
    if (!m_dialogs->ChooseColor(this, cmdBackColor->Color(), &chosen))
        return;
    cmdBackColor->SetColor(chosen);
    {
        FlagScope composing(Composing);
        ComposeResult();
    }
    paintboxSrc->repaint();
    paintboxDst->repaint();
}

void TfrmMain::txtRotateEnter()
{
    txtRotate->selectAll();
}

void TfrmMain::txtRotateChange()
{
    if (NoImage)
        return;
    const auto value = static_cast<std::int32_t>(Val(txtRotate->text().toStdString()).ToTruncated());
    if (value == LastAngleValue)
        return;
    LastAngleValue = value;
    RecomposeForChange(false);
}

void TfrmMain::udRotateClick()
{
    txtRotateChange();
}

void TfrmMain::mnuFileSaveClick()
{
    if (NoImage)
        return;
    SaveDialogSettings settings;
    settings.filter = tr("Jpegファイル(*.jpg;*.jpeg)|*.jpg;*.jpeg|BMPファイル(*.bmp)|*.bmp|PNGファイル(*.png)|*.png|"
                         "すべてのファイル|*.*");
    settings.filterIndex = 1;
    settings.defaultExtension = QStringLiteral("jpg");
    settings.overwritePrompt = true;
    settings.hideReadOnly = true;
    settings.pathMustExist = true;
    QString chosen = m_saveFileName;
    if (!m_dialogs->SavePicture(this, settings, &chosen))
        return;
    m_saveFileName = chosen;
    SetStatus(tr("画像セーブ中..."));
    SetBusyCursor(this, crHourGlass);
    DoEvents();
    ScopeExit restore([this] {
        SetBusyCursor(this, crDefault);
        SetStatus(QString());
        paintboxSrc->setVisible(true);
        paintboxDst->setVisible(true);
    });
    std::string errorText;
    if (!SaveResultPicture(FileNameBytes(chosen), DstBitmap, JpegQuality, &errorText))
        ErrorBox(TranslateCoreText(errorText));
}

void TfrmMain::mnuFileSaveOptClick()
{
    QString text = QString::number(JpegQuality);
    if (!m_dialogs->InputQuery(this, tr("Jpegクオリティ"),
                               tr("Jpegで保存する時の画質をセットしてください。　1～100(高画質)"), &text))
        return;
    JpegQuality = JpegQualityFromText(text.toStdString()); // a number past 32 bits throws: reported, unchanged
}

void TfrmMain::mnuFileEndClick()
{
    close();
}

void TfrmMain::mnuAboutClick()
{
    if (m_about)
        m_dialogs->ShowModal(m_about);
}

// ---- Lifecycle ----

std::string TfrmMain::GetCommandLineFileName() const
{
    if (m_arguments.empty())
        return {};
    std::string name;
    for (const std::string& argument : m_arguments) {
        name.push_back(' ');
        name.append(argument);
    }
    return name.substr(1);
}

bool TfrmMain::LoadSettings(const std::string& path)
{
    Settings settings{cmdBackColor->Color(), JpegQuality};
    std::string errorText;
    const bool ok = LoadSettingsFile(path, settings, &errorText);
    cmdBackColor->SetColor(settings.backColor);
    JpegQuality = settings.jpegQuality;
    if (!ok)
        ErrorBox(TranslateCoreText(errorText));
    return ok;
}

bool TfrmMain::SaveSettings(const std::string& path)
{
    std::string errorText;
    const bool ok = SaveSettingsFile(path, Settings{cmdBackColor->Color(), JpegQuality}, &errorText);
    if (!ok)
        ErrorBox(TranslateCoreText(errorText));
    return ok;
}

void TfrmMain::FormActivate()
{
    if (!FirstActivate)
        return;
    SetStatus(tr("設定ロード中..."));
    SetBusyCursor(this, crHourGlass);
    DoEvents();
    LoadSettings(WindowSettingsLocation().readPath);
    SetBusyCursor(this, crDefault);
    SetStatus(QString());
    FirstActivate = false;

    // Only an existing file is opened; a folder, or a name that names nothing, is passed over.
    const std::string name = GetCommandLineFileName();
    struct stat st
    {
    };
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    FileName = name;
    LoadSequence(false, tr("この画像ファイルは内部処理の都合で対応できないフォーマットです。"));
}

bool TfrmMain::FormCloseQuery()
{
    SetStatus(tr("自動セーブ中..."));
    SetBusyCursor(this, crHourGlass);
    DoEvents();
    const SettingsLocation location = WindowSettingsLocation();
    if (!location.writeDirectory.empty()) {
        std::error_code ignored; // a directory that cannot be made shows up as the save's own error
        std::filesystem::create_directories(location.writeDirectory, ignored);
    }
    SaveSettings(location.writePath);
    SetBusyCursor(this, crDefault);
    SetStatus(QString());
    return true;
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The window's font is set before its controls are made.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && optPaintDir)
        LayOutSettings();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Guarded([this] { FormActivate(); });
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Without a window manager a window may never become active: the first showing then stands in
    // for the first activation (which runs only once either way).
    QTimer::singleShot(0, this, [this] {
        if (FirstActivate && isVisible())
            Guarded([this] { FormActivate(); });
    });
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // During a load or the plug-ins' search a close request stops the plug-in at work and takes effect
    // once that has ended.
    if (m_busyDepth > 0) {
        m_closePending = true;
        m_stopRequested = true;
        event->ignore();
        return;
    }
    bool canClose = true;
    Guarded([&] { canClose = FormCloseQuery(); });
    if (canClose)
        event->accept();
    else
        event->ignore();
}

namespace {

// A drop is taken as a copy, whatever the source proposes: a source that is offered Move may delete
// the dropped file once the drop is accepted. One that offers no copy is refused.
bool TakeAsCopy(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void TfrmMain::dragEnterEvent(QDragEnterEvent* event)
{
    TakeAsCopy(event);
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event)
{
    TakeAsCopy(event);
}

void TfrmMain::dropEvent(QDropEvent* event)
{
    if (!TakeAsCopy(event))
        return;
    const QList<QUrl> urls = event->mimeData()->urls();
    std::vector<std::string> paths;
    if (!urls.isEmpty())
        paths.push_back(LocalFileBytes(urls.front()));
    Guarded([&] {
        // Something that is no local file (an address from a browser) cannot be opened: said, not passed over.
        if (!urls.isEmpty() && paths.front().empty()) {
            Warning(tr("ローカルのファイルではないため開けません: %1").arg(urls.front().toDisplayString()));
            return;
        }
        WMDropFiles(paths);
    });
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pnlSrc && event->type() == QEvent::Resize)
        Guarded([this] { pnlSrcResize(); });
    // A control that claims a menu shortcut's keys for itself (the angle box's copy and paste) is
    // told no: the keys then reach the menu command, whatever has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && IsMenuShortcut(static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TfrmMain::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && IsMenuShortcut(static_cast<QKeyEvent*>(event))) {
        event->ignore();
        return true;
    }
    return QMainWindow::event(event);
}

bool TfrmMain::IsMenuShortcut(const QKeyEvent* key) const
{
    const QKeySequence pressed(key->keyCombination());
    for (const QAction* action : {mnuFileOpen, mnuFileSave, mnuFileEnd, mnuEditCopy, mnuEditPaste})
        if (action->shortcut() == pressed)
            return true;
    return false;
}

// ---- Boxes and status ----

void TfrmMain::SetStatus(const QString& text)
{
    StatusPanel0->setText(text);
}

void TfrmMain::Warning(const QString& text)
{
    m_dialogs->Message(this, tr("警告"), text, MessageIcon::Warning);
}

void TfrmMain::ErrorBox(const QString& text)
{
    m_dialogs->Message(this, tr("エラー"), text, MessageIcon::Error);
}

void TfrmMain::ShowException(const QString& text)
{
    QString message = text;
    if (!message.isEmpty() && message.back() > QChar('.'))
        message += '.';
    m_dialogs->Message(this, QStringLiteral("Kaleidoweaver"), message, MessageIcon::Error);
}

} // namespace kw
