// Bases of the components: TDizBaseComponent for the non-visual components (ports, packets,
// emulators, the socket layer) and TDizBaseWinControl for the terminal view.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace vantor {

// The version text every component publishes.
inline constexpr std::string_view DizVersionText = "v4.07";

class TDizBaseComponent {
public:
    // owner is a non-owning link; the owner does not free the component.
    explicit TDizBaseComponent(TDizBaseComponent* owner = nullptr) : owner_(owner) {}
    virtual ~TDizBaseComponent() = default;
    TDizBaseComponent(const TDizBaseComponent&) = delete;
    TDizBaseComponent& operator=(const TDizBaseComponent&) = delete;

    TDizBaseComponent* Owner() const { return owner_; }

    // Loading: the component's stored settings are being read in while its owner is built.
    // Errors are not raised for a loading component (CheckErrorCode). Ending the loading state
    // calls Loaded().
    bool Loading() const { return loading_.load(std::memory_order_acquire); }
    void SetLoading(bool value);

    // Designing: the component is being edited in a designer rather than run.
    bool Designing() const { return designing_.load(std::memory_order_acquire); }
    void SetDesigning(bool value) { designing_.store(value, std::memory_order_release); }

    // Read-only; writes are ignored.
    std::string Version() const { return std::string(DizVersionText); }
    void SetVersion(std::string_view /*value*/) {}

protected:
    // Called when the loading state ends.
    virtual void Loaded() {}

private:
    TDizBaseComponent* owner_;
    std::atomic<bool> loading_{false};
    std::atomic<bool> designing_{false};
};

// Mixin of the windowed controls (the terminal view): publishes the same Version.
class TDizBaseWinControl {
public:
    TDizBaseWinControl() = default;
    virtual ~TDizBaseWinControl() = default;

    std::string Version() const { return std::string(DizVersionText); }
    void SetVersion(std::string_view /*value*/) {}
};

}  // namespace vantor
