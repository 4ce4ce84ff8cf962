// The shared factory tables are played by every instance at once: nobody may write them.
#include "engine/wavetables/FactoryWavetables.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

TEST (SharedFactoryWavetables, AreReadOnlyThroughTheSharedSet)
{
    using Shared = decltype (getSharedFactoryWavetables());
    using Entry = decltype ((*std::declval<Shared>())[0]);
    using Table = decltype (*std::declval<Entry>().table);

    static_assert (std::is_const_v<std::remove_reference_t<Entry>>);
    static_assert (std::is_const_v<std::remove_reference_t<Table>>,
                   "a factory table reached through the shared set must not be writable");
    SUCCEED();
}
