// What the wizard pages ask of the window that holds them: the wizard step, the layout of the
// frame's rows by that step, the caption band and the start directory.
#pragma once

#include <QString>

namespace mendora {

class IWizardHost {
public:
    virtual int Step() const = 0;
    virtual void SetStep(int step) = 0;
    // Gives the frame's rows the current step's heights and lays them out again.
    virtual void ApplyStepRowHeights() = 0;
    // Empties the caption band over the browsing area (no text, no icon).
    virtual void ClearCaptionBand() = 0;
    // The process's current directory when the frame was made, ending in a separator.
    virtual QString StartDirectory() const = 0;
    // Back to step 1 from any step, through each page's Back in turn (nothing in step 1).
    virtual void UnwindWizard() = 0;

    // The one host, registered by the frame (null when there is none).
    static IWizardHost* Instance() { return s_instance; }
    static void SetInstance(IWizardHost* host) { s_instance = host; }

protected:
    virtual ~IWizardHost() = default;

private:
    static inline IWizardHost* s_instance = nullptr;
};

} // namespace mendora
