#pragma once
// Shows an animation frame store inside a window. Loading makes a private,
// uncompressed working copy in a working folder, so that the source may go
// on being written; a load may take only the first frame. Reloading the same
// store brings the working copy up to date by the frames' identities. One
// frame is shown, laid out by a fit mode, with an optional time caption.
#include <string>

#include "ingest/AnimationFile.h"
#include "ui/CustomControl.h"

class CAnimationControl : public CCustomControl {
  Q_OBJECT
 public:
  enum FitMode { sizeToFrame = 0, fitToControl = 1, centre = 2 };

  explicit CAnimationControl(QWidget* parent = nullptr);
  ~CAnimationControl() override;

  bool Initialise() override;
  bool ReleaseResources() override;
  int Draw(int argument) override;

  void SetWorkingFolder(const std::string& folder);
  void SetFirstFrameOnly(bool on);
  void ShowTimeStamp(bool show, bool redraw);
  void SetFitMode(int mode);

  bool LoadAnimation(const std::string& path, bool allowSync, bool keepSourceCopy,
                     PLIProgressNotification* progress, bool redraw);
  bool GoToFrame(int index, bool onlyIfChanged, bool redraw);
  bool Stop();
  void Unload(bool redraw);
  RECT GetFrameRect();
  double GetAspect(const RECT* rect = nullptr);
  void Layout(int width, int height, int aspectMode, bool relayout, bool redraw);

  int GetCurrentIndex() const { return m_current; }
  int GetFrameCount() const { return m_working.GetFrameCount(); }
  bool IsLoaded() const { return m_working.IsOpen(); }
  const std::string& GetLoadedPath() const { return m_loadedPath; }
  const std::string& GetWorkingPath() const { return m_workingPath; }
  const std::string& GetSourceCopyPath() const { return m_sourceCopyPath; }
  const std::string& GetWorkingFolder() const { return m_workingFolder; }
  // The frame shown: its pixels, time and identity.
  CAnimationFrame& GetFrameHolder() { return m_frame; }
  // The caption of the frame shown; empty when none is drawn.
  std::string GetCaptionText() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  bool SyncWorkingStore(PLIProgressNotification* progress);
  bool MakeWorkingName(std::string* path);
  void DeleteCreatedFiles();

  std::string m_workingFolder;
  std::string m_loadedPath;
  bool m_firstFrameOnly = false;
  bool m_keptSourceCopy = false;
  CAnimationFile m_source;
  CAnimationFile m_working;
  // The private files this control made; only these are ever deleted.
  std::string m_workingPath;
  std::string m_sourceCopyPath;
  CAnimationFrame m_frame;
  RECT m_frameRect{};
  double m_aspect = 1.0;
  int m_current = 0;
  int m_firstIndex = 0;
  int m_lastIndex = -1;
  int m_fitMode = sizeToFrame;
  COLORREF m_background = 0x404040;
  COLORREF m_captionColour = 0xFFFFFF;
  bool m_showCaption = true;
};
