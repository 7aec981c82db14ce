// Runs a function when the scope it was made in ends, by return or by exception: the one form
// for "undo this on the way out" (restore a flag, leave a nesting count, finish a notification).
//
//     ++depth_;
//     const auto leave = OnScopeExit([this] { --depth_; });
#pragma once

#include <type_traits>
#include <utility>

namespace vantor {

template <class TFn>
class [[nodiscard]] TScopeExit {
public:
    explicit TScopeExit(TFn fn) noexcept(std::is_nothrow_move_constructible_v<TFn>)
        : fn_(std::move(fn)) {}
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    ~TScopeExit() {
        if (armed_) fn_();
    }
    // The function will not run.
    void Release() noexcept { armed_ = false; }

private:
    TFn fn_;
    bool armed_ = true;
};

template <class TFn>
[[nodiscard]] TScopeExit<TFn> OnScopeExit(TFn fn) {
    return TScopeExit<TFn>(std::move(fn));
}

}  // namespace vantor
