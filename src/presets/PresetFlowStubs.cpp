#include "presets/PresetController.h"

// Stand-ins for the save and delete flows (name prompt, overwrite and delete confirmation,
// rescan and reload), which come with the dialogs; the bar's "+" button and the list's
// action rows already call these.
namespace kelDSP::presets
{
    void Controller::savePresetFlow() {}
    void Controller::deletePresetFlow() {}
}
