// Cabinets, short room and post voicing (steps 17 to 19 of the chain) and the
// cabinet slot forwarding. Until the cabinet slots are in, this section passes audio
// through unchanged.
#include "AmpChain.h"

void AmpChain::setCabIrIndices (int, int) {}
void AmpChain::loadCabIrs (int, int) {}
void AmpChain::pollCabSlots() {}
void AmpChain::setUserIrBank (AmpCore::UserIRBank*) {}
void AmpChain::selectUserIr (int, int) {}
void AmpChain::clearUserIr (int) {}
int AmpChain::getUserIrIndex (int) const { return 0; }

// Prepare: slots, delay lines, room reverb, cabinet and room buffers, smoothers.
void AmpChain::prepareCabinetSection() {}

// Reset: slots, delay lines, room reverb, cabinet smoothers and their ready flags.
void AmpChain::resetCabinetSection() {}

// Parameter update: cabinet bypass first-use jump, room parameters, cabinet levels.
void AmpChain::updateCabinetParameters (const EngineParams&) {}

void AmpChain::processCabinetSection (Block&, const EngineParams&) {}
