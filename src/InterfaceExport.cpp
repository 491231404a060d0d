// The main window's export commands: Save As, Batch, drag output, and the playback level.
#include "Interface.h"

#include "processor/Processor.h"

namespace VNA {

void Interface::save() { }

void Interface::batch() { }

void Interface::dragClicked() { }

void Interface::dragExportCancelled() { }

void Interface::volumeChanged(float) { }

void Interface::stopExports() { }

} // namespace VNA
