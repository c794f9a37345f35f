#include "pages/PedalsView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

PedalsView::PedalsView (KelTavAmpAudioProcessor& p)
    : TabView (BinaryData::TAV_PEDALS_BG_png, BinaryData::TAV_PEDALS_BG_pngSize),
      audioProcessor (p)
{
}

PedalsView::~PedalsView() = default;
