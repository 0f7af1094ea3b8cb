// The desktop program's process-wide start, shared by its main and by the mains of the widget
// tests that scan. What it starts belongs to the whole process (Qt WebEngine's URL schemes and
// its engine, GMime, how pages are drawn), reads or changes the environment, and must be done
// on the main thread before any thread of the program runs: a scan's threads read the
// environment, and a change to it meanwhile can leave them reading freed memory. After it, the
// program changes no environment variable.
#pragma once

namespace mendora {

// Before the QApplication is made: how the heap gives memory back, and what Qt WebEngine must
// know by then.
void PrepareProcess();

// Once the QApplication exists (it has set the locale GMime starts in) and before the first
// window or thread: GMime with its parser options, then Qt WebEngine. Later calls do nothing.
void StartProcessServices();

} // namespace mendora
