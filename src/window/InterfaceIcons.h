// Path data of the main window's icons that more than one of its sources draws.
#pragma once

namespace Halvorn {

// The tap-tempo drum: ten paths, and the SVG matrices of the elements that have one (null for
// the others).
extern const char *const svg_drum_paths[10];
extern const char *const svg_drum_transforms[10];

// The play button's triangle (view box 0, 231, 620, 520), shown again after a pause.
extern const char *const svg_play;

// The drag-output "ping": eight strokes radiating from a centre.
extern const char *const svg_ping[8];

} // namespace Halvorn
