#include "base/gui_thread.h"

#include <atomic>
#include <thread>

namespace app_lib::gui_thread {
namespace {

std::atomic<std::thread::id> recorded;  // a default id, equal to no thread's, until recorded

}  // namespace

void record_current() { recorded.store(std::this_thread::get_id()); }

bool is_current() { return recorded.load() == std::this_thread::get_id(); }

}  // namespace app_lib::gui_thread
