/*
 * Brings speech models from disk into the state's recognizer: at launch, when the files turn up
 * later, and after a download. A model is built without the state lock and stored in a short
 * locked step. ModelLoad holds the running flag by which a background load is claimed and waited
 * for, and the tickets that decide between overlapping downloads. A background load gives way to a
 * recognizer already present, while a download replaces it if its ticket is still the newest.
 */
#include "commands/model.h"

#include "base/dirs.h"
#include "base/log.h"
#include "base/resources.h"
#include "commands/dispatch.h"
#include "dictation/transcribe.h"
#include "commands/auth.h"
#include "commands/context.h"

namespace app_lib::commands {

namespace {}  // namespace

bool speech_model_exists(const std::string& model) {
    return dictation::transcribe::model_exists(paths::models_dir(), model);
}

Result<std::shared_ptr<dictation::transcribe::SherpaRecognizer>> InstalledSpeechModels::load(const std::string& model,
                                                                                             bool beam_search) {
    dictation::transcribe::LoadOptions options;
    options.check_record = paths::data_dir() / model_check_record;
    return dictation::transcribe::load_model(paths::models_dir(), model, beam_search, options);
}

void load_configured_model(Context& ctx) {
    store::state::Settings settings = ctx.state->with([](auto& s) { return s.settings; });
    // Missing files are no error here: load_model_that_appeared can load them once they exist.
    if (!ctx.speech_models.exists(settings.model)) return;
    auto loaded = ctx.speech_models.load(settings.model, settings.beam_search);
    if (!loaded) return log::error(log::kAppLog, "Failed to load speech model: {}", loaded.error());
    bool kept = false;
    {
        store::state::Lock locked(*ctx.state);
        // A download may have installed its recognizer while this one was being built; that one
        // stays and this one is dropped.
        kept = !locked->recognizer;
        if (kept) locked->recognizer = std::move(*loaded);
    }
    if (kept) log::info(log::kAppLog, "Speech model '{}' loaded", settings.model);
    // The model's build buffers are freed by now; without this the heap keeps them resident.
    process::release_free_heap();
}

// Raises the flag without asking, for a caller that starts a load in any case.
void ModelLoad::announce() {
    MutexLock lock(mutex_);
    running_ = true;
}

// Test and set under one lock, so only one of two callers gets true. The winner must see to it
// that finish is called.
bool ModelLoad::claim() {
    MutexLock lock(mutex_);
    if (running_) return false;
    running_ = true;
    return true;
}

void ModelLoad::finish() {
    {
        // The flag changes under the mutex, so a waiter cannot miss it between its test and its
        // sleep.
        MutexLock lock(mutex_);
        running_ = false;
    }
    finished_.notify_all();
}

bool ModelLoad::wait(std::chrono::milliseconds limit) {
    // One fixed deadline for the whole wait: with a limit of 500 ms and a stray wake-up after 200
    // ms, 300 ms remain. With no load running the answer is true at once.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mutex_);
    while (running_) {
        // The flag is read once more on timeout, since the load may finish just as the time runs
        // out.
        if (mutex_.wait_until(finished_, deadline) == std::cv_status::timeout) return !running_;
    }
    return true;
}

Status start_configured_model_load(Context& ctx) {
    // Raised before the task exists, so a wait that begins right after this call does not find the
    // load missing.
    ctx.model_load->announce();
    return run_configured_model_load(ctx);
}

Status run_configured_model_load(Context& ctx) {
    // The flag must already be raised, by announce or claim. The task shares ownership of the
    // ModelLoad but only refers to the context, which must outlive it.
    const std::shared_ptr<ModelLoad> load = ctx.model_load;
    Status spawned = ctx.tasks.run([&ctx, load] {
        // Its destructor lowers the flag however the task's body is left; a flag left up would
        // block later claims and hold waiters to their limit.
        struct Finish {
            ModelLoad& load;
            ~Finish() { load.finish(); }
        } finish{*load};
        process::run_at_batch_priority([&ctx] { load_configured_model(ctx); });
    });
    // A task that never started cannot lower the flag itself.
    if (!spawned) load->finish();
    return spawned;
}

bool load_model_that_appeared(Context& ctx) {
    std::string model;
    {
        store::state::Lock locked(*ctx.state);
        if (locked->recognizer) return false;
        model = locked->settings.model;
    }
    if (!ctx.speech_models.exists(model)) return false;
    // Claimed last, after the tests that may turn the call away, because a claim with no load
    // behind it would leave the flag up.
    if (!ctx.model_load->claim()) return false;
    log::info(log::kAppLog, "Speech model files found; loading '{}'", model);
    // The flag is already down again after a failed start, so a later call can try once more.
    if (auto spawned = run_configured_model_load(ctx); !spawned) {
        log::error(log::kAppLog, "Failed to load the speech model: {}", spawned.error());
        return false;
    }
    return true;
}

bool wait_for_model_load(Context& ctx, std::chrono::milliseconds limit) { return ctx.model_load->wait(limit); }

std::uint64_t take_model_ticket(Context& ctx) { return ctx.model_load->take_ticket(); }

bool install_recognizer(Context& ctx, std::uint64_t ticket,
                        std::shared_ptr<dictation::transcribe::SherpaRecognizer> recognizer) {
    // If downloads A and B draw tickets 1 and 2 and B finishes first, A's ticket is no longer the
    // newest and its recognizer is discarded: the later request wins, whichever builds faster.
    store::state::Lock locked(*ctx.state);
    if (!ctx.model_load->is_newest(ticket)) return false;
    locked->recognizer = std::move(recognizer);
    return true;
}

Status download_model(Context& ctx, const std::string& model) { return download_model_from(ctx, model, {}); }

Status download_model_from(Context& ctx, const std::string& model,
                           const dictation::transcribe::DownloadOptions& options) {
    {
        store::state::Lock locked(*ctx.state);
        if (auto refused = auth_error_for_state(locked->auth)) return fail(*refused);
    }
    if (Status downloaded = dictation::transcribe::download_model(paths::models_dir(), model, ctx.events, options);
        !downloaded) {
        return downloaded;
    }
    bool beam_search = false;
    std::uint64_t ticket = 0;
    {
        store::state::Lock locked(*ctx.state);
        beam_search = locked->settings.beam_search;
        // Drawn in the same hold as the beam setting and before the build, so ticket order follows
        // the order of requests and not of completion.
        ticket = take_model_ticket(ctx);
    }
    // Built without the lock, so the other commands go on meanwhile.
    auto loaded = ctx.speech_models.load(model, beam_search);
    if (!loaded) return fail(fmt::format("Model downloaded but failed to load: {}", loaded.error()));
    // A ticket overtaken by a newer one is no failure, as the files are downloaded all the same.
    if (install_recognizer(ctx, ticket, std::move(*loaded))) {
        log::info(kCommandsLog, "Recognizer loaded after model download");
    }
    return {};
}

store::state::ModelStatus get_model_status(const std::string& model) {
    return {model, speech_model_exists(model), dictation::transcribe::model_size_bytes(model)};
}

void register_model_commands(dispatch::Table& table) {
    table.add("download_model", {"model"}, &download_model);
    table.add("get_model_status", {"model"}, [](Context& ctx, const std::string& model) {
        // Answers for the model asked about, while the load that may follow is of the configured
        // one.
        store::state::ModelStatus status = get_model_status(model);
        // What the page is told is downloaded, the hotkey can then use.
        if (status.downloaded) load_model_that_appeared(ctx);
        return status;
    });
}

}  // namespace app_lib::commands
