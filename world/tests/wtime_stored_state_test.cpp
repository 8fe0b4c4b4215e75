// The timer's state stored through a new writer while the reader that loaded it is still open.
#include "TimerTestSupport.h"

#include "common/include/Registry.h"
#include "common/include/Serializer/CommonSerializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace timertest;
using ::testing::ElementsAre;

namespace
{
// Journals its one event and ends itself; registered so that stored states bring it back.
class OnceActivity : public wTime
{
public:
    OnceActivity() { setIdentifier(Brastel::Common::classIdentifier<OnceActivity>()); }
    void NextEvent() override
    {
        ran().push_back(at(GetActivityName(), getModelTime()));
        Kill();
    }
    static std::vector<std::string>& ran()
    {
        static std::vector<std::string> r;
        return r;
    }
};
} // namespace

BRASTEL_CLASS_NAME(OnceActivity, "class OnceActivity");

namespace
{
Brastel::Common::Registrator onceRegistrator(getRegistry, new Brastel::Common::StandardFactory<OnceActivity>);

using StoredStateTest = TimerTest;

// Reads a state from a block through a new reader, which is handed back open.
platform::ComPtr<Brastel::Common::CommonBufferizer> readState(std::vector<unsigned char>& block, uint32_t size)
{
    platform::ComPtr<Brastel::Common::FactoryManager> factories;
    getRegistry(&factories);
    platform::ComPtr<Brastel::Common::CommonBufferizer> in(Brastel::Common::CommonBufferizer::Create());
    in->setFactory(factories);
    in->Open(Brastel::Common::Persistor::Read, block.data(), size);
    wTime::serializeState(*in);
    return in;
}

// The state in a new block through a new writer: the bytes used, or the text thrown.
std::string storeState(std::vector<unsigned char>& block, uint32_t& used)
{
    try
    {
        platform::ComPtr<Brastel::Common::CommonBufferizer> out(Brastel::Common::CommonBufferizer::Create());
        out->Open(Brastel::Common::Persistor::Create, block.data(), static_cast<uint32_t>(block.size()));
        wTime::serializeState(*out);
        out->Close(used);
    }
    catch (const char* text)
    {
        return text;
    }
    return "";
}

// A loaded notifier keeps the reader that loaded it as its persistor: a new writer still puts the
// notifiers' data into its own block, leaves the reader's block as it was, and its block alone
// brings the plan back.
TEST_F(StoredStateTest, AStateStoredWhileItsReaderIsOpenGoesWhollyToTheNewBlock)
{
    for (bool wholeBlock : {true, false})
    {
        SCOPED_TRACE(wholeBlock ? "reader on the whole block" : "reader on exactly the bytes it read");
        reset();
        OnceActivity::ran().clear();
        std::vector<unsigned char> first(4096);
        uint32_t firstUsed = 0;
        {
            for (const auto& [name, t] : {std::pair<const char*, double>{"a", 1.0}, {"b", 2.0}})
            {
                auto* activity = new OnceActivity;
                activity->SetActivityName(name);
                activity->SetWakeUpTime(t);
                activity->PutToSleep();
            }
            ASSERT_EQ(storeState(first, firstUsed), "");
            // the activities end with their events
            wTime::Step(10.0);
            wTime::Clear();
        }
        auto reader = readState(first, wholeBlock ? static_cast<uint32_t>(first.size()) : firstUsed);
        const std::vector<unsigned char> before = first;

        std::vector<unsigned char> second(4096);
        uint32_t secondUsed = 0;
        EXPECT_EQ(storeState(second, secondUsed), "");
        EXPECT_TRUE(first == before);
        // the same state, stored the same way
        EXPECT_EQ(std::string(second.begin(), second.begin() + secondUsed), std::string(first.begin(), first.begin() + firstUsed));
        wTime::Step(10.0);
        wTime::Clear();

        std::string reloaded;
        try
        {
            readState(second, secondUsed);
        }
        catch (const char* text)
        {
            reloaded = text;
        }
        EXPECT_EQ(reloaded, "");
        wTime::Step(10.0);
        EXPECT_THAT(OnceActivity::ran(), ElementsAre("a@1.000", "b@2.000", "a@1.000", "b@2.000", "a@1.000", "b@2.000"));
    }
}
} // namespace
