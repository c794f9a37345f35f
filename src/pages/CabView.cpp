#include "pages/CabView.h"
#include "processor/PluginProcessor.h"
#include "BinaryData.h"

CabView::CabView (KelTavAmpAudioProcessor& p, juce::LookAndFeel* knobLookAndFeel)
    : TabView (BinaryData::CAB_BG_png, BinaryData::CAB_BG_pngSize),
      audioProcessor (p),
      knobLnf (knobLookAndFeel)
{
    cab1Selector = std::make_unique<CabSelector> (audioProcessor, "cab1Index");
    cab2Selector = std::make_unique<CabSelector> (audioProcessor, "cab2Index");
    cab1Selector->setBounds (48, 392, 384, 40);
    cab2Selector->setBounds (560, 392, 384, 40);
    // Both slots share one user bank: after one selector installs a new bank, the other's
    // text would name an entry of the old one.
    cab1Selector->onUserBankInstalled = [this] { cab2Selector->refreshFromProcessor(); };
    cab2Selector->onUserBankInstalled = [this] { cab1Selector->refreshFromProcessor(); };
    addAndMakeVisible (*cab1Selector);
    addAndMakeVisible (*cab2Selector);

    rememberedBlend = KelTavAmpAudioProcessor::readFloat (audioProcessor.parameters.getRawParameterValue ("cabBlend"), 0.5f);
    refreshEqButton();
    refreshEqState();
    updateBlendState();
}

CabView::~CabView() = default;

void CabView::tick (juce::uint32 nowMs, float)
{
    for (auto* selector : { cab1Selector.get(), cab2Selector.get() })
        if (selector->isFlashing (nowMs) || selector->isFlashing (nowMs - 40))   // and the frame that clears it
            selector->repaint();
}

void CabView::refreshEqButton() {}

void CabView::refreshEqState()
{
    repaint (eqCardArea());
}

void CabView::updateBlendState() {}
