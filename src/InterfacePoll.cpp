// The main window's 100 ms poll, tempo estimation and the tempo menu.
#include "Interface.h"

#include "processor/Processor.h"

#include "halvorngui/LevelControl.h"

#include <QTimer>

namespace VNA {

void Interface::timerElapsed() { }

void Interface::updateLiveLevel() { }

void Interface::bpmMenuButtonClicked() { }

void Interface::bpmMenuTriggered() { }

void Interface::setupTempoMenuFromCurrent() { }

void Interface::estimateTempo() { }

void Interface::addTempoMaybe(float, bool, bool) { }

void Interface::addDurationTempi(float) { }

void Interface::setupTempoMenuFromCandidates(float) { }

void Interface::saveTempo(float) { }

} // namespace VNA
