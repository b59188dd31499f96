// The status of the Gujarati runtime on disk.
#include "base/files.h"
#include "indic/indic.h"

namespace app_lib::indic {

json::Json to_json(const RuntimeStatus& status) {
    json::Json out = json::Json::object();
    out["ready"] = status.ready;
    out["pythonExists"] = status.python_exists;
    out["setupScriptExists"] = status.setup_script_exists;
    out["serverScriptExists"] = status.server_script_exists;
    out["modelPrepared"] = status.model_prepared;
    out["serverRunning"] = status.server_running;
    out["serverStarting"] = status.server_starting;
    out["engineStatus"] = status.engine_status;
    out["engineMessage"] = status.engine_message;
    out["logPath"] = status.log_path;
    return out;
}

RuntimeStatus status() {
    RuntimeStatus out;
    out.python_exists = path_exists(python_path());
    out.setup_script_exists = path_exists(setup_script_path());
    out.server_script_exists = path_exists(server_script_path());
    out.model_prepared = path_exists(ready_marker_path());
    out.ready = out.python_exists && out.server_script_exists && out.model_prepared && runtime_imports_available();
    out.engine_status = out.ready ? "idle" : "error";
    out.engine_message = out.ready ? runtime_ready_message : prepare_runtime_message;
    out.log_path = paths::path_text(log_path());
    return out;
}

}  // namespace app_lib::indic
