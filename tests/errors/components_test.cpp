// Component bases: version text, loading and designing states.
#include <gtest/gtest.h>

#include "errors/components.h"

namespace vantor {
namespace {

// Counts calls to Loaded so a test can see when the base calls it; the inherited constructors
// allow passing an owner.
class TCountingComponent : public TDizBaseComponent {
public:
    using TDizBaseComponent::TDizBaseComponent;
    int loadedCalls = 0;

protected:
    void Loaded() override { ++loadedCalls; }
};

TEST(Components, VersionIsReadOnly) {
    TDizBaseComponent component;
    TDizBaseWinControl control;
    component.SetVersion("v9.99");
    control.SetVersion("");
    // Both setters are ignored: each class reports the same fixed version.
    EXPECT_EQ(component.Version(), "v4.07");
    EXPECT_EQ(control.Version(), "v4.07");
}

TEST(Components, LoadedRunsOnceWhenLoadingEnds) {
    TDizBaseComponent owner;
    TCountingComponent component(&owner);
    EXPECT_EQ(component.Owner(), &owner);
    EXPECT_FALSE(component.Loading());

    struct Step {
        bool loading;
        int loadedCallsAfter;
    };
    // Ending a load calls Loaded once; setting the same state again does nothing.
    const Step steps[] = {{false, 0}, {true, 0}, {true, 0}, {false, 1},
                          {false, 1}, {true, 1}, {false, 2}};
    for (const Step& s : steps) {
        component.SetLoading(s.loading);
        EXPECT_EQ(component.Loading(), s.loading);
        EXPECT_EQ(component.loadedCalls, s.loadedCallsAfter);
    }

    component.SetDesigning(true);
    EXPECT_TRUE(component.Designing());
    // Designing is kept apart from loading: turning it on leaves loading off.
    EXPECT_FALSE(component.Loading());
    component.SetDesigning(false);
    EXPECT_FALSE(component.Designing());
}

}  // namespace
}  // namespace vantor
