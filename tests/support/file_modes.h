// Test helper: holding the calling thread to file modes even when the tests run as root.
#pragma once

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace app_lib::testing {

// While it lives, the calling thread (only it: capabilities are per thread) may not read, write or
// search past a file's mode bits, as any user may not: a root thread drops the capabilities that
// override them from its effective set, and takes them back at the end. For others it changes
// nothing. held() says whether modes bind the thread now.
class FileModesHold {
public:
    FileModesHold() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        constexpr std::uint32_t overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        lowered[0].effective &= ~overrides;
        lowered_ = (saved_[0].effective & overrides) != 0 && ::syscall(SYS_capset, &header_, lowered) == 0;
        held_ = lowered_ || (saved_[0].effective & overrides) == 0;
    }
    ~FileModesHold() {
        if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    FileModesHold(const FileModesHold&) = delete;
    FileModesHold& operator=(const FileModesHold&) = delete;

    bool held() const { return held_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
    bool held_ = false;
};

}  // namespace app_lib::testing
