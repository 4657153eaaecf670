#include "engine/port_list.h"

#include "families/type_sets.h"
#include "families/link_families.h"
#include "link/effective_code.h"
#include "platform/service_mode.h"

namespace isp {

void FillPortDialog(Context& ctx, PortDialogModel& model) {
    TAMRS& rs = ctx.rs;
    model.scanVisible = !ctx.window.doNotScan;
    std::string remembered;
    if (model.checked > 0 && static_cast<size_t>(model.checked) < model.buttonCaptions.size())
        remembered = model.buttonCaptions[static_cast<size_t>(model.checked)];
    rs.AMinit(true);
    rs.CheckAvail(ctx.window.doNotScan);
    model.buttonCaptions = rs.Captions;
    model.buttonEnabled = rs.Enabled;
    model.checked = 0;
    if (!remembered.empty()) {
        for (size_t i = 1; i < model.buttonCaptions.size(); ++i) {
            if (model.buttonCaptions[i] == remembered) {
                model.checked = static_cast<int>(i);
                break;
            }
        }
    }
}

bool ChoosePort(Context& ctx) {
    TAMRS& rs = ctx.rs;
    LinkState& link = ctx.link;
    if (!rs.PortName.empty()) return true;

    const uint16_t t = ctx.session.deviceType;
    PortDialogModel model;
    model.caption = "Choose port";
    model.slow.caption = "&Slow mode";
    model.rst.caption = "&Restart";
    model.rs485.caption = "Us&e RS-485";
    model.directRS.caption = "&Direct connection";
    model.logging.caption = "&Logging";
    model.noEncryption.caption = "No encry&ption";
    model.okCaption = "&Ok";
    model.cancelCaption = "&Cancel";
    model.scanCaption = "Sc&an";

    model.slow.visible = kSlowModeTypes.has(t);
    if (!model.slow.visible) link.optSlow = false;
    // Asked of the effective code: 199 driven over the bus hides it, driven directly it does not.
    model.rst.visible = !kNoResetOptionTypes.has(EffectiveLinkCode(ctx.loader, link.optRs485, t));
    model.rs485.visible = FileHoldsOnly199(ctx.loader);
    if (!model.rs485.visible) link.optRs485 = false;
    // The wrapped framing can be bypassed by a direct connection (service mode only).
    model.directRS.visible =
        LinkRowOf(t).family == LinkFamily::Wrapped && ServiceMode(ctx.settings);
    // A hidden option has no effect: it is unticked while the dialog does not offer it.
    if (!model.directRS.visible) link.optDirect = false;
    model.logging = {model.logging.caption, false, false};
    model.noEncryption = {model.noEncryption.caption, false, false};
    model.slow.checked = link.optSlow;
    model.rst.checked = link.optRestart;
    model.rs485.checked = link.optRs485;
    model.directRS.checked = link.optDirect;

    // The previously chosen port (kept by the list) is offered checked again.
    model.buttonCaptions = rs.Captions;
    model.checked = rs.Checked;
    FillPortDialog(ctx, model);
    model.rescan = [&ctx, &model] { FillPortDialog(ctx, model); };

    // An unattended run asks nothing: it takes the port it was given, or none.
    const bool ok = ctx.quiet() ? model.okEnabled() : ctx.ui().showPortDialog(model);
    model.rescan = nullptr;
    if (ok && model.okEnabled()) {
        rs.PortClick(model.checked);
        link.optSlow = model.slow.visible && model.slow.checked;
        link.optRestart = model.rst.checked;
        link.optRs485 = model.rs485.visible && model.rs485.checked;
        link.optDirect = model.directRS.visible && model.directRS.checked;
    } else {
        link.optSlow = false;
        link.optRestart = false;
        ctx.window.manualSelect = false;
        rs.PortClick(0);
    }
    if (rs.PortName.empty()) {
        link.stoppedByOperator = true;
        return false;
    }
    return true;
}

}  // namespace isp
