// How the main window's terminal paints what arrives: the "Display" entries of the View menu,
// the choice remembered in the settings file ([Terminal] Display=FramePaced|Lazy|Immediate;
// anything else, or nothing, is taken as FramePaced).
//
//   Frame-paced display  a change is painted within a frame (16 ms) of its arrival, and while
//                        bytes stream at most once per frame (the default)
//   Lazy display         the terminal view's lazy display: painted by its 100 ms timer once
//                        LazyTimeDelay (100 ms) or LazyByteDelay (200 bytes) has passed
//   Immediate display    every block of received bytes is painted at once
#pragma once

#include <QObject>
#include <QString>

#include <array>

class QAction;
class QMenu;

namespace vantor {

class TAdTerminal;
class TMainFrame;

enum class TDisplayMode { FramePaced, Lazy, Immediate };

inline constexpr char DisplayKey[] = "Display";

// The setting's text ("FramePaced", "Lazy", "Immediate") and back (case does not matter;
// anything else reads as FramePaced).
QString DisplayModeName(TDisplayMode mode);
TDisplayMode DisplayModeFrom(const QString& name);
// Sets the view's PaintPacing and UseLazyDisplay for the mode.
void ApplyDisplayMode(TAdTerminal& view, TDisplayMode mode);

class TDisplayChoice : public QObject {
    Q_OBJECT

public:
    // Adds the entries to the frame's View menu and applies the remembered mode.
    explicit TDisplayChoice(TMainFrame& frame);

    TDisplayMode Current() const { return current_; }
    // Applies the mode and remembers it in the settings file, as a pick in the menu does.
    void Choose(TDisplayMode mode);
    QAction* Action(TDisplayMode mode) const;
    QMenu* Menu() const { return menu_; }

private:
    void Apply(TDisplayMode mode);

    TMainFrame& frame_;
    QMenu* menu_ = nullptr;
    std::array<QAction*, 3> actions_{};
    TDisplayMode current_ = TDisplayMode::FramePaced;
};

}  // namespace vantor
