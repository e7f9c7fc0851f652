// Parameter callbacks: add_param during parameter setup, checkout_param and
// checkin_param at any time after it.
//
// add_param takes a definition only as a host would: a name terminated
// within 32 bytes, a positive id not taken, ordered ranges with the default
// and value inside them, a checkbox of 0 or 1 with its box text, popup
// choices as many as num_choices, a group end with a group open, a type this
// host knows. A refused definition is recorded as a violation and answered
// with PF_Err_BAD_CALLBACK_PARAM (PF_Err_UNRECOGNIZED_PARAM_TYPE for an
// unknown type); add_param outside parameter setup is recorded and answered
// with PF_Err_INVALID_CALLBACK. Checkouts are matched to checkins record by
// record (checkouts.h). Recorded and refused with PF_Err_BAD_CALLBACK_PARAM:
// a checkout into a null record or a record still on loan, before the
// parameters exist, during the update-parameters-UI command, or at a time,
// step or scale other than the command's;
// a checkin of a record not on loan. A failed checkin still ends the loan.
// An index out of range is PF_Err_INVALID_INDEX without a violation.
#include <cstring>
#include <string>

#include "host_impl.h"
#include "served.h"

namespace hostsim {
namespace {

std::vector<std::string> splitChoices(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

// Checks a definition as the host does before it accepts it; returns the
// reason it is refused, or an empty string.
std::string checkDefinition(const Host::Impl& h, const PF_ParamDef& def) {
    if (std::memchr(def.PF_DEF_NAME, 0, sizeof def.PF_DEF_NAME) == nullptr)
        return "its name is not terminated within 32 bytes";
    for (const auto& p : h.params) {
        if (p->index != 0 && p->def.uu.id == def.uu.id)
            return "its id " + std::to_string(def.uu.id) + " is taken";
    }
    if (def.uu.id <= 0) return "its id must be positive";
    switch (def.param_type) {
        case PF_Param_SLIDER: {
            const PF_SliderDef& s = def.u.sd;
            if (s.valid_min > s.valid_max || s.slider_min > s.slider_max) return "its ranges are not ordered";
            if (s.dephault < s.valid_min || s.dephault > s.valid_max)
                return "its default lies outside its range";
            if (s.value < s.valid_min || s.value > s.valid_max) return "its value lies outside its range";
            return {};
        }
        case PF_Param_FLOAT_SLIDER: {
            const PF_FloatSliderDef& s = def.u.fs_d;
            if (!(s.valid_min <= s.valid_max) || !(s.slider_min <= s.slider_max))
                return "its ranges are not ordered";
            if (!(s.dephault >= s.valid_min && s.dephault <= s.valid_max))
                return "its default lies outside its range";
            if (!(s.value >= s.valid_min && s.value <= s.valid_max))
                return "its value lies outside its range";
            return {};
        }
        case PF_Param_CHECKBOX:
            if (def.u.bd.u.PF_DEF_NAMEPTR == nullptr) return "it has no box text";
            if (def.u.bd.dephault > 1 || def.u.bd.value < 0 || def.u.bd.value > 1)
                return "its value is not 0 or 1";
            return {};
        case PF_Param_POPUP: {
            const PF_PopupDef& p = def.u.pd;
            if (p.u.PF_DEF_NAMESPTR == nullptr) return "it has no choices";
            const auto choices = splitChoices(p.u.PF_DEF_NAMESPTR);
            if (p.num_choices < 1 || static_cast<std::size_t>(p.num_choices) != choices.size())
                return "num_choices does not match its choices";
            if (p.dephault < 1 || p.dephault > p.num_choices || p.value < 1 || p.value > p.num_choices)
                return "its default or value is not one of its choices";
            return {};
        }
        case PF_Param_COLOR:
        case PF_Param_GROUP_START: return {};
        case PF_Param_GROUP_END:
            if (h.openGroups.empty()) return "it ends a group that was never started";
            return {};
        default: return "its type " + std::to_string(def.param_type) + " is not one this host knows";
    }
}

PF_Err addParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("add_param")) return err;
    if (h->command != PF_Cmd_PARAMS_SETUP) {
        h->violation("add_param outside parameter setup");
        return PF_Err_INVALID_CALLBACK;
    }
    if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (index != -1 && index != static_cast<PF_ParamIndex>(h->params.size())) return PF_Err_INVALID_INDEX;
    const std::string why = checkDefinition(*h, *def);
    if (!why.empty()) {
        h->violation("add_param refused parameter " + std::to_string(h->params.size()) + ": " + why);
        return why.rfind("its type", 0) == 0 ? PF_Err_UNRECOGNIZED_PARAM_TYPE : PF_Err_BAD_CALLBACK_PARAM;
    }

    auto p = std::make_unique<ParamInfo>();
    p->index = static_cast<int>(h->params.size());
    p->def = *def;
    p->name = def->PF_DEF_NAME;
    if (!h->openGroups.empty()) p->group = h->openGroups.back();
    // Texts are copied out: the module's buffers need not outlive the call.
    if (def->param_type == PF_Param_CHECKBOX) {
        p->text = def->u.bd.u.PF_DEF_NAMEPTR;
    } else if (def->param_type == PF_Param_POPUP) {
        p->text = def->u.pd.u.PF_DEF_NAMESPTR;
        p->choices = splitChoices(p->text);
    }
    if (def->param_type == PF_Param_GROUP_START) h->openGroups.push_back(p->name);
    if (def->param_type == PF_Param_GROUP_END) {
        p->group = h->openGroups.back();
        h->openGroups.pop_back();
    }
    if (def->param_type == PF_Param_CHECKBOX) p->def.u.bd.u.PF_DEF_NAMEPTR = p->text.c_str();
    if (def->param_type == PF_Param_POPUP) p->def.u.pd.u.PF_DEF_NAMESPTR = p->text.c_str();
    h->params.push_back(std::move(p));
    return PF_Err_NONE;
}

PF_Err checkoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef* param) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (param == nullptr) {
        h->violation("checkout_param with no record to fill");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (PF_Err err = h->enter("checkout_param")) return err;
    if (h->command == PF_Cmd_GLOBAL_SETUP || h->command == PF_Cmd_PARAMS_SETUP) {
        h->violation("checkout_param before the parameters exist (command " + std::to_string(h->command) +
                     ")");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The host's documentation forbids checkouts while it asks for the
    // controls' state: it passes the current parameters with the command.
    if (h->command == PF_Cmd_UPDATE_PARAMS_UI) {
        h->violation("checkout_param during the update-parameters-UI command (parameter " +
                     std::to_string(index) + ")");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The host has values for the time the command names, no other.
    if (what_time != h->in.current_time || time_step != h->in.time_step || time_scale != h->in.time_scale) {
        h->violation("checkout_param at time " + std::to_string(what_time) + ", step " +
                     std::to_string(time_step) + ", scale " + std::to_string(time_scale) +
                     ", not the command's");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (index < 0 || index >= static_cast<PF_ParamIndex>(h->params.size())) return PF_Err_INVALID_INDEX;
    if (!h->paramCheckouts.add(param, index)) {
        h->violation("checkout_param into a record still checked out (parameter " + std::to_string(index) +
                     ")");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *param = h->params[static_cast<std::size_t>(index)]->def;
    return PF_Err_NONE;
}

PF_Err checkinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Matched record by record: the loan a record came from ends, or the
    // record never was on loan.
    const bool onLoan = param != nullptr && h->paramCheckouts.remove(param);
    // A failed checkin still ends the loan: the host has taken the record back.
    if (PF_Err err = h->enterTakingBack("checkin_param")) return err;
    if (!onLoan) {
        h->violation("checkin_param of a record that is not checked out");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return PF_Err_NONE;
}

// The module asks whether the user has moved on (abort), or reports how far
// it is (progress): both answer PF_Interrupt_CANCEL once an abort is asked
// for, so a module that polls either stops as it would in a host.
PF_Err abortCheck(PF_ProgPtr effect_ref) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (PF_Err err = h->enter("abort")) return err;
    return h->aborting() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

PF_Err progress(PF_ProgPtr effect_ref, A_long current, A_long total) {
    Host::Impl* h = hostFor(effect_ref);
    if (h == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    (void)current;
    (void)total;
    if (PF_Err err = h->enter("progress")) return err;
    return h->aborting() ? PF_Interrupt_CANCEL : PF_Err_NONE;
}

}  // namespace

void fillInteractCallbacks(PF_InteractCallbacks& inter) {
    inter.checkout_param = served<checkoutParam>;
    inter.checkin_param = served<checkinParam>;
    inter.add_param = served<addParam>;
    inter.abort = served<abortCheck>;
    inter.progress = served<progress>;
}

}  // namespace hostsim
