#include "engine/wavetables/WavetableBank.h"
#include "UserWavetableTestSupport.h"

#include <gtest/gtest.h>

using namespace UserWavetableTestSupport;

namespace
{
    /** Three one-frame stand-ins for the factory tables (sines of harmonic 1, 2, 3). */
    WavetableBank::FactorySet smallFactorySet()
    {
        auto set = std::make_shared<std::vector<FactoryWavetable>>();
        for (int i = 0; i < 3; ++i)
        {
            FactoryWavetable f;
            auto table = sineTable ({ 0.0 }); // replaced below
            auto s = sine (frameSize, i + 1, 1.0);
            table->writeFrame (0, s.data());
            table->buildLevels();
            f.table = std::move (table);
            f.name = "Factory " + juce::String (i);
            f.category = "Test";
            f.numFrames = 1;
            set->push_back (std::move (f));
        }
        return set;
    }

    struct BankFixture : public ::testing::Test
    {
        BankFixture()
        {
            bank.bindTableParameters (&tableA, &tableB);
            const auto bytes = floatWav ({ sine (2 * frameSize, 4, 0.5) });
            for (const char* name : { "Pad", "Lead" })
                EXPECT_EQ (bank.userWavetableLibrary.importFromData (bytes.data(), bytes.size(), name), name);
        }

        void completeBlocks (int n)
        {
            for (int i = 0; i < n; ++i)
                bank.audioBlockCompleted();
        }

        std::atomic<float> tableA { 0.0f }, tableB { 0.0f };
        WavetableBank bank { smallFactorySet(), freshFolder (::testing::UnitTest::GetInstance()->current_test_info()->name()) };
    };
}

TEST_F (BankFixture, ParameterValuesPickFactoryTables)
{
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { 1.0f, 1 }, { 1.99f, 1 }, { 2.0f, 2 }, { 27.0f, 2 },
                                            { -3.0f, 0 }, { -0.5f, 0 }, { 1e30f, 2 }, { std::numeric_limits<float>::quiet_NaN(), 0 } };
    for (auto [value, index] : cases)
    {
        tableB = value;
        EXPECT_EQ (bank.getCurrentWavetable (1), bank.getFactoryTable (index)) << value;
        EXPECT_EQ (bank.getCurrentWavetable (5), bank.getFactoryTable (index)) << "every index but 0 is B";
    }
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.getFactoryTable (0));
    EXPECT_EQ (bank.getFactoryWavetableInfos().size(), 3u);
}

TEST_F (BankFixture, UserTablesAreChosenByName)
{
    EXPECT_FALSE (bank.setUserWavetable (0, "Missing"));
    EXPECT_FALSE (bank.hasUserWavetable (0));
    EXPECT_EQ (bank.getUserWavetableName (0), "");

    ASSERT_TRUE (bank.setUserWavetable (0, "Pad"));
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.userWavetableLibrary.findTable ("Pad"));
    EXPECT_EQ (bank.getUserWavetableName (0), "Pad");

    EXPECT_FALSE (bank.setUserWavetable (0, "pad")); // exact names only; the choice stays
    EXPECT_EQ (bank.getUserWavetableName (0), "Pad");

    tableA = 2.0f; // no effect while the override is set
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.userWavetableLibrary.findTable ("Pad"));

    bank.clearUserWavetable (0);
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.getFactoryTable (2));
    EXPECT_EQ (bank.getUserWavetableName (0), "");
}

TEST_F (BankFixture, TableChangesAreHandedOutOncePerChange)
{
    WavetableBank::TableChange change;
    EXPECT_FALSE (bank.takeTableChange (change)); // voices start on factory table 0

    tableA = 2.0f;
    ASSERT_TRUE (bank.takeTableChange (change));
    EXPECT_EQ (change.oscA, bank.getFactoryTable (2));
    EXPECT_EQ (change.oscB, nullptr);
    EXPECT_FALSE (bank.takeTableChange (change));

    ASSERT_TRUE (bank.setUserWavetable (1, "Lead"));
    ASSERT_TRUE (bank.takeTableChange (change));
    EXPECT_EQ (change.oscA, nullptr);
    EXPECT_EQ (change.oscB, bank.userWavetableLibrary.findTable ("Lead"));
}

TEST_F (BankFixture, EditsSwitchBetweenOscillators)
{
    ASSERT_TRUE (bank.setUserWavetable (0, "Pad"));
    tableB = 1.0f;

    bank.startWavetableEdit (0);
    const auto* copyA = bank.getCurrentWavetable (0);
    EXPECT_EQ (copyA, bank.wavetableEditBuffer.getTable());
    EXPECT_NE (copyA, bank.userWavetableLibrary.findTable ("Pad"));
    EXPECT_TRUE (bank.hasUserWavetable (0));
    EXPECT_EQ (bank.getUserWavetableName (0), "Pad"); // the name stays while editing

    // Starting B ends A's edit first: A returns to its user table, B plays a copy of factory 1.
    bank.startWavetableEdit (1);
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.userWavetableLibrary.findTable ("Pad"));
    EXPECT_EQ (bank.getEditingOscillator(), 1);
    const auto* copyB = bank.getCurrentWavetable (1);
    const auto copied = levelZero (*copyB, 0), original = levelZero (*bank.getFactoryTable (1), 0);
    for (int i = 0; i < frameSize; ++i)
        ASSERT_NEAR (copied[(std::size_t) i], original[(std::size_t) i], 1.0e-6f) << i;
    EXPECT_EQ (bank.getNumRetiredWavetables(), 1u); // A's copy waits for two blocks

    bank.stopWavetableEdit (0); // not the edited oscillator: nothing happens
    EXPECT_EQ (bank.getCurrentWavetable (1), copyB);

    // Saved under a new name meanwhile: the stop still returns B to its factory table.
    ASSERT_TRUE (bank.wavetableEditBuffer.save ("Fresh", bank.userWavetableLibrary));
    EXPECT_EQ (bank.getCurrentWavetable (1), copyB); // the edit continues after a save
    bank.stopWavetableEdit (1);
    EXPECT_EQ (bank.getCurrentWavetable (1), bank.getFactoryTable (1));
    EXPECT_FALSE (bank.hasUserWavetable (1));
    EXPECT_EQ (bank.getEditingOscillator(), -1);
    EXPECT_FALSE (bank.wavetableEditBuffer.hasCopy());
}

TEST_F (BankFixture, EditingIndexIsStoredAsAOrB)
{
    // -1 and 7 both mean B; the stored index must be one that ends the edit.
    for (int given : { -1, 7 })
    {
        bank.startWavetableEdit (given);
        EXPECT_EQ (bank.getEditingOscillator(), 1) << given;
        EXPECT_EQ (bank.getCurrentWavetable (1), bank.wavetableEditBuffer.getTable());

        // A second start ends this edit before it replaces the copy.
        bank.startWavetableEdit (0);
        EXPECT_EQ (bank.getCurrentWavetable (1), bank.getFactoryTable (0));
        EXPECT_EQ (bank.getEditingOscillator(), 0);

        bank.stopWavetableEdit (0);
        EXPECT_EQ (bank.getEditingOscillator(), -1);
    }
    // Every copy went to the retired list; none was freed while an oscillator pointed at it.
    EXPECT_EQ (bank.getNumRetiredWavetables(), 4u);
}

TEST_F (BankFixture, SavingUnderTheOtherOscillatorsNamePlaysTheNewTable)
{
    ASSERT_TRUE (bank.setUserWavetable (1, "Lead"));
    const auto* oldLead = bank.getCurrentWavetable (1);

    tableA = 2.0f;
    bank.startWavetableEdit (0);
    ASSERT_TRUE (bank.wavetableEditBuffer.save ("Lead", bank.userWavetableLibrary));

    const auto* newLead = bank.userWavetableLibrary.findTable ("Lead");
    ASSERT_NE (newLead, nullptr);
    EXPECT_NE (newLead, oldLead);
    EXPECT_EQ (bank.getCurrentWavetable (1), newLead);
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.wavetableEditBuffer.getTable()); // A keeps its copy
    EXPECT_EQ (levelZero (*newLead, 0).size(), (std::size_t) frameSize);
}

TEST_F (BankFixture, ARetiredTableIsFreedOnlyAfterTwoBlocks)
{
    ASSERT_TRUE (bank.setUserWavetable (0, "Pad"));
    completeBlocks (5);

    // Removed without clearing its user first: the oscillator leaves the table before it retires.
    ASSERT_TRUE (bank.userWavetableLibrary.removeTable ("Pad"));
    EXPECT_EQ (bank.getCurrentWavetable (0), bank.getFactoryTable (0));
    EXPECT_FALSE (bank.hasUserWavetable (0));
    EXPECT_EQ (bank.getUserWavetableName (0), "Pad"); // still saved with the state
    ASSERT_EQ (bank.getNumRetiredWavetables(), 1u);

    bank.releaseRetiredWavetables();
    EXPECT_EQ (bank.getNumRetiredWavetables(), 1u);
    completeBlocks (1);
    bank.releaseRetiredWavetables();
    EXPECT_EQ (bank.getNumRetiredWavetables(), 1u);
    completeBlocks (1);
    bank.releaseRetiredWavetables();
    EXPECT_EQ (bank.getNumRetiredWavetables(), 0u);

    // A rescan keeps names whose files are gone and drops the old entries' tables in turn.
    ASSERT_TRUE (bank.setUserWavetable (1, "Lead"));
    bank.userWavetableLibrary.getFileOf ("Lead").deleteFile();
    bank.userWavetableLibrary.rescan();
    EXPECT_FALSE (bank.hasUserWavetable (1));
    EXPECT_EQ (bank.getUserWavetableName (1), "Lead");
    EXPECT_EQ (bank.getNumRetiredWavetables(), 1u); // Lead's old table (Pad was removed earlier)
    completeBlocks (2);
    bank.setUserWavetable (0, "Missing"); // any bank operation releases what is due
    EXPECT_EQ (bank.getNumRetiredWavetables(), 0u);
}
