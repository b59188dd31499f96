// The status of the Gujarati runtime on disk.
#include "base/files.h"
#include "indic/indic.h"

namespace app_lib::indic {

// Looks at the disk afresh on each call, and may start Python for the import probe, so it can
// block. The fields for a running or starting server are not set here and keep their defaults.
RuntimeStatus status() {
    RuntimeStatus out;
    out.python_exists = path_exists(python_path());
    out.setup_script_exists = path_exists(setup_script_path());
    out.server_script_exists = path_exists(server_script_path());
    out.model_prepared = path_exists(ready_marker_path());
    // The probe stands last so that it runs only when all three files exist. prepare_runtime()
    // depends on this order: three files present but not ready means that the probe failed. The
    // setup script is reported but does not count towards readiness.
    out.ready = out.python_exists && out.server_script_exists && out.model_prepared && runtime_imports_available();
    out.engine_status = out.ready ? "idle" : "error";
    out.engine_message = out.ready ? runtime_ready_message : prepare_runtime_message;
    out.log_path = paths::path_text(log_path());
    return out;
}

}  // namespace app_lib::indic

namespace app_lib::json {

const Record<indic::RuntimeStatus>& RecordOf<indic::RuntimeStatus>::table() {
    using indic::RuntimeStatus;
    // Built once and kept for the program's lifetime, so the returned reference stays valid.
    static const Record<RuntimeStatus> record{
        "IndicDevStatus",
        {written("ready", &RuntimeStatus::ready), written("pythonExists", &RuntimeStatus::python_exists),
         written("setupScriptExists", &RuntimeStatus::setup_script_exists),
         written("serverScriptExists", &RuntimeStatus::server_script_exists),
         written("modelPrepared", &RuntimeStatus::model_prepared),
         written("serverRunning", &RuntimeStatus::server_running),
         written("serverStarting", &RuntimeStatus::server_starting),
         written("engineStatus", &RuntimeStatus::engine_status),
         written("engineMessage", &RuntimeStatus::engine_message), written("logPath", &RuntimeStatus::log_path)}};
    return record;
}

}  // namespace app_lib::json
