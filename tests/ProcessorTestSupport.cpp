/*
 * Defines the probe's accessors that reach inside the processor's engine, returning references to
 * its parameter snapshot and its left and right unmud processors.
 */
#include "ProcessorTestSupport.h"
#include "processor/ProcessorEngine.h"

// Each accessor returns a reference into the engine itself, so a test that writes through it
// changes the processor's own state.
EngineParams& KelTavAmpAudioProcessorProbe::params (P& p)     { return p.engine->engineParams; }
UnmudProcessor& KelTavAmpAudioProcessorProbe::unmudL (P& p)   { return p.engine->unmudL; }
UnmudProcessor& KelTavAmpAudioProcessorProbe::unmudR (P& p)   { return p.engine->unmudR; }
