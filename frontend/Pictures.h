// The program's own pictures, drawn by code: the programmer on every channel
// panel, the button glyphs and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>

// 85 x 150: a hand-held programmer seen from the front. Its face leaves room
// for the two LEDs (24..38 and 50..64 across, 33..47 down) and the channel
// number plate (38..51 across, 76..92 down) that the panel places over it.
QPixmap ProgrammerPicture();

enum class TGlyph { Search, NewProject, DownloadAll, ProgramAll, Delete, Download, Program };

// 16 x 16, transparent background.
QPixmap ButtonGlyph(TGlyph glyph);

// 16, 32 and 48 pixels: the multiplexer box with its eight ports.
QIcon WindowIcon();
