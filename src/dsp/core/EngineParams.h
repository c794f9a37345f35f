#pragma once

// Plain per-block copy of the parameter values that the amplifier chains and the
// rack read. The processor fills it (binding and reading live with the processor);
// the defaults here are the fallbacks for a missing or non-finite value.
struct EngineParams
{
    float inputGain = 0.0f;            // dB
    float ampKnob1 = 5.0f;             // ampCh1Vol1 / ampCh2Gain
    float ampKnob2 = 5.0f;             // ampCh1Vol2 / ampCh2Bloom
    float ampBass = 5.0f;
    float ampMid = 5.0f;
    float ampTreble = 5.0f;
    float ampMaster = 5.0f;
    float sagAmount = 0.0f;            // derived: 5.25 with the selected channel's sag on
    float ampPresence = 5.0f;
    float ampDepth = 5.0f;
    float outputGain = 0.0f;           // dB
    float gateThreshold = 0.0f;        // dB
    bool ampBright = false;
    bool channelSwitch = false;        // true = CRUNCH
    bool ampHPF = true;
    bool ampPowerAmp6L6 = false;
    bool ampDjent = false;
    float hpfInputNew = 140.0f;        // Hz
    float preampLowPassFreq = 5500.0f; // Hz
    float preampHighPassFreq = 130.0f; // Hz
    float ampCh1Output = 0.0f;         // dB, derived
    float ampCh2Output = 0.0f;         // dB, derived
    float snapPedalSensitivity = 5.0f;
    float snapPedalSnap = 50.0f;
    float snapPedalOutput = 0.0f;      // dB
    bool snapPedalOn = false;
    float durudeziPedalLevel = 0.0f;   // dB
    float durudeziPedalDrive = 5.0f;
    float durudeziPedalTone = 5.0f;
    float durudeziPedalBite = 5.0f;
    bool durudeziPedalOn = false;
    float vaderPedalDrive = 0.0f;
    float vaderPedalLevel = 0.0f;      // dB
    bool vaderPedalType = false;
    bool vaderPedalOn = false;
    bool safeMode = false;
    int cab1Index = 1;
    int cab2Index = 7;
    bool cab1On = true;
    bool cab2On = true;
    float cab1Vol = 0.0f;              // dB
    float cab2Vol = 0.0f;              // dB
    bool cab1PhaseFlip = false;
    bool cab2PhaseFlip = false;
    float cab1Delay = 0.0f;            // ms
    float cab2Delay = 0.0f;            // ms
    float cabBlend = 0.0f;
    bool cabBypass = false;
    float shortRoomMix = 0.0f;
    bool delayRackOn = false;
    bool reverbRackOn = false;
    bool chorusRackOn = false;
    float delayRackTime = 250.0f;      // ms
    float delayRackFeedback = 0.3f;
    float delayRackLevel = 0.0f;       // dB
    float delayRackMix = 0.25f;
    float delayRackModDepth = 0.5f;
    bool delayRackModMode = false;
    bool delayRackStereoMode = true;
    float reverbRackPredelay = 20.0f;  // ms
    float reverbRackDecay = 0.5f;
    float reverbRackMix = 0.25f;
    float reverbRackHpf = 100.0f;      // Hz
    float reverbRackLpf = 6000.0f;     // Hz
    float reverbRackTail = 0.0f;
    float chorusRackRate = 0.15f;      // Hz
    float chorusRackDepth = 0.25f;
    float chorusRackMix = 0.5f;
    bool chorusRackPrePost = true;
    bool delayRackSync = false;
    int delayRackDivision = 5;
    float hostBpm = 120.0f;            // derived
    bool hostPlaying = false;          // derived
    bool hostStarted = false;          // derived
    bool monoStereoMode = false;       // false = "MO", true = "ST"
    bool tabBypassPedals = false;
    bool tabBypassCab = false;
    bool tabBypassSfx = false;
    bool tabBypassAmp = false;
};
