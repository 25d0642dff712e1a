// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CoreTextTranslation.h"
#include "ViewGeometry.h"
#include "files/LoadFailure.h"
#include "files/SettingsFile.h"
#include "imaging/ABitmap.h"
#include "imaging/Symmetry.h"
#include "platform/Graphics.h"
#include "spi/SPIs.h"

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPainter;
class QScrollArea;
class QSplitter;

// Unit MainUnit: the main window, its state, its two views, its commands and its lifecycle.

namespace kw {

class DialogService;
class TAboutBox;
class TAngleMemo;
class TPaintBox;
class TPictureButton;
class TRadioGroup;
class TTrackBar;
class TUpDown;

// The directory of the program file (settings file and plug-ins live there); tests point it elsewhere
// (an empty name goes back to the program's own; the name set before is returned).
QString ProgramDirectory();
QString SetProgramDirectory(const QString& directory);

// Where the window keeps its settings file: beside the program when that directory is writable,
// else in the user's configuration directory.
SettingsLocation WindowSettingsLocation();

class TfrmMain : public QMainWindow
{
    Q_OBJECT

public:
    // `dialogs` shows every box and dialog; `arguments` are the command line's arguments after the
    // program name, as the system's bytes.
    TfrmMain(DialogService* dialogs, std::vector<std::string> arguments, QWidget* parent = nullptr);
    ~TfrmMain() override;

    void SetAboutBox(TAboutBox* about) { m_about = about; }

    // Controls, under their names.
    QWidget* Panel1;
    QScrollArea* ScrollBox2;
    TRadioGroup* optSymDir;
    QGroupBox* GroupBox2;
    TAngleMemo* txtRotate;
    TUpDown* udRotate;
    TPictureButton* cmdBackColor;
    TRadioGroup* optPaintDir = nullptr; // the last control of the settings made
    QLabel* Image1;                     // hidden; its picture receives the registry loads
    TPicture Image1Picture;             // the picture object of Image1
    QSplitter* Splitter1 = nullptr;
    QWidget* pnlSrc;
    TTrackBar* trbHorizon;
    TTrackBar* trbVertical;
    TPaintBox* paintboxSrc;
    QSplitter* Splitter2 = nullptr;
    QScrollArea* ScrollBox1;
    TPaintBox* paintboxDst;
    QLabel* StatusPanel0; // the first panel of the status bar
    QLabel* StatusAxis;   // the axis position while it moves
    QAction* mnuFileOpen;
    QAction* mnuFileSave;
    QAction* mnuFileSaveOpt;
    QAction* mnuFileEnd;
    QAction* mnuEditCopy;
    QAction* mnuEditPaste;
    QAction* mnuAbout;
    // The plug-in collection: GraphicPreview off, searching the Susie folder and the program's folder.
    std::unique_ptr<TSPIs> SPIs1;

    // The state record. FileName holds the system's bytes of the name, whatever their encoding.
    std::string FileName;
    std::int32_t JpegQuality = 75;
    TABitmap SrcBitmap;
    TABitmap DstBitmap;
    TABitmap RotBitmap;
    TABitmap FittedView;   // the result view last drawn, at its drawn size; kept for its memory
    TABitmap FittedSource; // the source view last drawn, at its drawn size
    bool Composing = false;
    std::int32_t RotAngle = 0;
    TColor RotBackColor = clLime;
    bool FirstActivate = true;
    bool NoImage = true;
    struct
    {
        int left = 0, top = 0, width = 0, height = 0;
    } SrcViewRect;
    bool InChange = false;
    std::int32_t LastHorizon = 0;
    std::int32_t LastVertical = 0;
    std::int32_t LastAngleValue = 0;

    // Handlers, callable as the events call them.
    void FormCreate();
    void FormActivate();
    bool FormCloseQuery();
    void FormDestroy();
    void ComposeResult();
    void UpdateRotatedSource();
    bool LoadSourceImage(bool fromClipboard);
    void paintboxSrcPaint(QPainter& canvas);
    void paintboxDstPaint(QPainter& canvas);
    void trbHorizonChange();
    void trbVerticalChange();
    void optSymDirClick();
    void optPaintDirClick();
    void pnlSrcResize();
    void paintboxSrcMouseDown(Qt::MouseButton button, int x, int y);
    void paintboxSrcMouseMove(Qt::MouseButtons buttons, int x, int y);
    void paintboxSrcMouseUp(Qt::MouseButton button, int x, int y);
    void mnuFileOpenClick();
    void mnuFileSaveClick();
    void mnuFileSaveOptClick();
    void mnuFileEndClick();
    void mnuEditCopyClick();
    void mnuEditPasteClick();
    void mnuAboutClick();
    void cmdBackColorClick();
    void txtRotateEnter();
    void txtRotateChange();
    void udRotateClick();
    void WMDropFiles(const std::vector<std::string>& paths);
    std::string GetCommandLineFileName() const;
    bool LoadSettings(const std::string& path);
    bool SaveSettings(const std::string& path);

    // Counters for tests and benchmarks: compositions that passed their guards, and the time spent
    // in the engine's pixel work (rotated source, mirror, turn).
    int ComposeCount() const { return m_composeCount; }
    std::chrono::nanoseconds EngineTime() const { return m_engineTime; }

    // Runs a handler as the event loop does: an error that escapes it is shown in the general error
    // box captioned "Kaleidoweaver", and the window goes on.
    template <typename F> void Guarded(F&& handler);

    // The general error box for an error's text ("." appended when the text ends in a character
    // after "." in character order).
    void ShowException(const QString& text);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void BuildSettings(QWidget* settings);
    void LayOutSettings();
    QSize LayOutRotationBox();
    int SettingsPanelWidth() const;
    int SettingsPanelHeight() const;
    static void GrowFirstPane(QSplitter* splitter, int size);
    void BuildSourcePanel();
    void BuildResultPanel();
    void ConnectEvents();
    void BuildMenu();
    void CreatePlugins();
    void LoadSequence(bool fromClipboard, const QString& warning);
    void RunLoadSequence(bool fromClipboard, const QString& warning);
    // Searches the plug-ins (once): the status says so meanwhile.
    void SearchPlugins();
    // Whether the plug-ins are searched, searching them now when they were not; false while the search
    // runs.
    bool PluginsReady();
    // Runs while a plug-in works in its helper process: the window's events, the user's input held but
    // Escape and the close request. Answers whether the call is to stop.
    bool WaitWhileHelperWorks();
    // Keeps a load for when the plug-in at work, or the search, has ended.
    void QueueLoad(bool fromClipboard, const QString& warning);
    // At the end of a load or of the search: the loads that waited, then a close that was asked for.
    void AfterBusyWork();
    void TrackBarChange(TTrackBar* trackBar, std::int32_t& last);
    // Sets the axis to where a press or a drag at (x, y) of the source view points.
    void MoveAxisTo(int x, int y);
    // The exact axis position in the status bar while it moves; none clears it.
    void ShowAxisPosition(std::optional<int> position);
    void RecomposeForChange(bool eventsAfterEachView);
    void ComposeOnce();
    void SetStatus(const QString& text);
    void Warning(const QString& text);
    void ErrorBox(const QString& text);
    // Draws `image` fitted into `rect` through `drawn`, its copy at the drawn size (in sRGB); with
    // `reuse`, a copy of that size already there is drawn again as it is.
    void DrawBitmapFitted(QPainter& canvas, const ViewRect& rect, const TABitmap& image, TABitmap& drawn, bool reuse);

    bool IsMenuShortcut(const QKeyEvent* key) const;

    DialogService* m_dialogs;
    std::vector<std::string> m_arguments;
    TAboutBox* m_about = nullptr;
    QString m_saveFileName;           // the save dialog offers the name chosen last time
    LoadReport m_loadReport;          // what the last file load told: why it failed, or that the file is damaged
    bool m_axisDrag = false;          // a button went down on the source view and is held
    bool m_fittedSourceFresh = false; // FittedSource shows RotBitmap as it is
    bool m_painted = false;           // the window has painted once: the plug-ins' search may start
    int m_busyDepth = 0;              // load sequences and the search running
    int m_loadDepth = 0;              // load sequences running
    int m_helperWaits = 0;            // waits for a plug-in's helper running
    bool m_stopRequested = false;     // Escape or a close asked to stop the plug-in at work
    bool m_closePending = false;      // a close asked for during a load or the search
    std::vector<std::function<void()>> m_queuedLoads; // loads asked for while they had to wait
    bool m_composeRunning = false;
    bool m_composePending = false;
    int m_composeCount = 0;
    std::chrono::nanoseconds m_engineTime{0};
};

template <typename F> void TfrmMain::Guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        ShowException(tr("Out of memory"));
    } catch (const std::exception& e) {
        ShowException(TranslateCoreText(e.what()));
    }
}

} // namespace kw
