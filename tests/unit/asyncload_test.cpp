// Asynchronous loading with real threads: the packed parameters, how many loading
// threads run at once, withdrawing queued and running requests, main-thread requests,
// deleting a handle whose load is queued or running, stopping the threads while a load
// waits for the main thread, and the fatal limits (in child processes).
#include "KrASyncLoad.h"
#include "KrHandle.h"
#include "KrLog.h"
#include "KrMemory.h"
#include "KrSystem.h"
#include "LoggedTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Korin;
using KorinTest::DeathTestDir;
using KorinTest::kFatalExitCode;
using KorinTest::Sjis;

namespace {

// Wait (servicing main-thread requests) until the condition holds; false after 20 s.
template <typename F>
bool WaitFor(F condition) {
    // Servicing on each round matters because the test body runs on the main thread: a job blocked
    // in RunOnMainThread, such as PostingJob, gets its answer from here, and a loop that only
    // slept would wait until the limit.
    for (int i = 0; i < 20000; i++) {
        if (condition()) return true;
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    // One more check after the last sleep, so a condition that came true during that sleep still
    // counts.
    return condition();
}

// State shared by the test body and the jobs on loading threads. The counters are atomic because
// both sides use them at once; gate and handle are plain, so they have to be set before the job
// that reads them is queued.
struct Shared {
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    // Slot k holds the tag of the k-th GatedJob to start, and -1 means not filled. Nothing checks
    // the bound of 64, so a test must queue fewer such jobs than that; the largest batch here is
    // 6.
    std::atomic<int> order[64];
    std::atomic<int> orderCount{0};
    KrSysEvent gate = nullptr;
    int handle = -1;
    // Counts the runs of NoteMainThread. SelfDeletingJob stores its own outcome here instead: 1
    // for a successful deletion, 2 for a failed one.
    std::atomic<int> mainRan{0};
    std::atomic<unsigned> mainThreadSeen{0};
    Shared() {
        // The gate starts closed and has to stay open once set: tests set it a single time and
        // expect every waiting GatedJob, up to six, to pass.
        gate = KrSysEventCreate(1, 0);
        for (auto& o : order) o = -1;
    }
    ~Shared() { KrSysEventClose(gate); }
};

// Parameters of the test jobs: the Shared pointer as a block, then an int tag.
AsyncLoadRequest* MakeRequest(Shared* s, int tag, AsyncLoadJob job) {
    // Packing runs twice with the same calls: with a null request it only adds up the size, then
    // it writes into the allocated request. With 8-byte pointers that is 2 + 8 for the block and 4
    // for the int, 14 bytes. Only the pointer is packed, so the Shared must outlive the job.
    int size = 0;
    PackParamBlock(nullptr, &size, &s, sizeof s);
    PackParamInt(nullptr, &size, tag);
    AsyncLoadRequest* r = AllocAsyncLoadRequest(size);
    int at = 0;
    PackParamBlock(r, &at, &s, sizeof s);
    PackParamInt(r, &at, tag);
    // Both passes must end at the same offset; a larger second pass would write beyond the
    // allocated size.
    EXPECT_EQ(at, size);
    r->job = job;
    return r;
}

// Reads must follow the packing order of MakeRequest, because each read moves the offset on to the
// next parameter.
Shared* SharedOf(AsyncLoadRequest* r, int* tag) {
    int at = 0;
    Shared* s;
    // Copied byte by byte because the pointer sits behind a 2-byte length prefix and need not be
    // aligned for a direct read.
    std::memcpy(&s, ReadParamBlock(r, &at), sizeof s);
    *tag = ReadParamInt(r, &at);
    return s;
}

// Records that it started, then holds its loading thread until the test opens the gate. This lets
// a test keep a request in the running state for as long as it needs.
void GatedJob(AsyncLoadRequest* r) {
    int tag;
    Shared* s = SharedOf(r, &tag);
    // The atomic increment gives each job its own slot even when several start together. The tag
    // is stored before started goes up, so a test that sees the count also finds the tag.
    s->order[s->orderCount++] = tag;
    s->started++;
    int now = ++s->running;
    int seen = s->maxRunning;
    // Raises the maximum without losing a concurrent update. With now = 3 and seen = 2 the
    // exchange stores 3; if another thread stored 3 first, the exchange fails, reloads seen as 3
    // and the loop ends.
    while (now > seen && !s->maxRunning.compare_exchange_weak(seen, now)) {
    }
    KrSysEventWait(s->gate, -1);
    s->running--;
    // Goes up last, so a test that sees done reach its target knows these jobs no longer touch the
    // other counters.
    s->done++;
}

// Runs on the main thread on behalf of PostingJob. The return value travels back as the result of
// RunOnMainThread: 21 comes back as 42.
intptr_t NoteMainThread(MainThreadRequest* m) {
    auto* s = reinterpret_cast<Shared*>(m->args[0]);
    s->mainThreadSeen = KrSysCurrentThreadId();
    s->mainRan++;
    return m->args[1] * 2;
}

// Posts a main-thread request, then finishes its handle's load.
void PostingJob(AsyncLoadRequest* r) {
    int tag;
    Shared* s = SharedOf(r, &tag);
    s->started++;
    MainThreadRequest m{};
    m.function = NoteMainThread;
    m.args[0] = reinterpret_cast<intptr_t>(s);
    m.args[1] = 21;
    // Blocks until the main thread has run the function, which is why the request can live on this
    // thread's stack.
    intptr_t result = RunOnMainThread(&m);
    EXPECT_EQ(result, 42);
    // Keeps the load unfinished for a while after its answer, so a deletion or stop that returned
    // too early would be caught with done still 0.
    KrSysSleep(20);
    s->done++;
    // done goes up before the mark is removed: DeleteHandle waits for the mark, and the tests
    // check done right after it returns. Tests without a handle leave it at -1 and skip this.
    if (s->handle >= 0) UnmarkHandleLoading(s->handle);
}

class AsyncLoadTest : public KorinTest::LoggedTest {
protected:
    // The order matters. The gate opens first because stopping waits for running jobs, and a
    // GatedJob would otherwise never end. The threads stop before the handle type is released and
    // before shared_ is destroyed, since jobs use both.
    void TearDown() override {
        KrSysEventSet(shared_.gate);
        StopLoadingThreads();
        ReleaseHandleType(HandleType::Sound);
        EXPECT_EQ(GetAsyncLoadCount(), 0);
        KorinTest::LoggedTest::TearDown();
    }
    Shared shared_;
};

}  // namespace

TEST_F(AsyncLoadTest, ParametersReadBackInPackingOrder) {
    // The zero in the middle shows that a block's length comes from its prefix and not from a
    // terminator.
    const char block[5] = {1, 2, 0, 4, 5};
    auto pack = [&](AsyncLoadRequest* r, int* at) {
        PackParamInt(r, at, -123456);
        PackParamText(r, at, "path\\image.png");
        PackParamText(r, at, nullptr);
        PackParamText(r, at, "");
        PackParamBlock(r, at, block, sizeof block);
        PackParamInt(r, at, 7);
    };
    int size = 0;
    pack(nullptr, &size);
    // An int takes 4 bytes; texts and blocks carry a 2-byte prefix, and a text also stores its
    // terminator, so the 14-character path needs 2 + 15. A null text is the prefix alone and an
    // empty one is 2 + 1, which keeps the two distinguishable. The total is 37.
    EXPECT_EQ(size, 4 + (2 + 15) + 2 + (2 + 1) + (2 + 5) + 4);
    AsyncLoadRequest* r = AllocAsyncLoadRequest(size);
    ASSERT_NE(r, nullptr);
    int at = 0;
    pack(r, &at);
    EXPECT_EQ(at, size);

    at = 0;
    EXPECT_EQ(ReadParamInt(r, &at), -123456);
    EXPECT_STREQ(ReadParamText(r, &at), "path\\image.png");
    EXPECT_EQ(ReadParamText(r, &at), nullptr) << "missing text";
    const char* empty = ReadParamText(r, &at);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    int blockSize = 0;
    EXPECT_EQ(std::memcmp(ReadParamBlock(r, &at, &blockSize), block, sizeof block), 0);
    EXPECT_EQ(blockSize, 5);
    EXPECT_EQ(ReadParamInt(r, &at), 7);
    EXPECT_EQ(at, size);
    FreeAsyncLoadRequest(r);
}

TEST_F(AsyncLoadTest, OversizedBlocksAndTextsAreRefused) {
    std::string big(65533, 'x');
    int at = 0;
    // The largest block that fits: 65533 bytes plus the 2-byte prefix make 65535. One byte more is
    // refused.
    EXPECT_EQ(PackParamBlock(nullptr, &at, big.data(), 65533), 0);
    EXPECT_EQ(at, 65535);
    at = 0;
    EXPECT_EQ(PackParamBlock(nullptr, &at, big.data(), 65534), -1);
    // For texts the terminator counts too: 65534 characters need 65535 bytes and are refused,
    // while the 65532 characters below need 65533 and fit.
    EXPECT_EQ(PackParamText(nullptr, &at, (big + "x").c_str()), -1);
    // A refused parameter leaves the offset where it was.
    EXPECT_EQ(at, 0);
    EXPECT_EQ(PackParamText(nullptr, &at, big.substr(1).c_str()), 0);
}

TEST_F(AsyncLoadTest, QueueingNeedsStartedThreads) {
    AsyncLoadRequest* r = MakeRequest(&shared_, 0, GatedJob);
    // A refused request still belongs to the caller, so the test frees it itself. Requests that
    // were queued are freed by the library.
    EXPECT_EQ(QueueAsyncLoad(r), -1);
    EXPECT_EQ(ShouldQueueAsyncLoad(), 0);
    FreeAsyncLoadRequest(r);
}

// A processor count and the number of loads that may run at once: one less than the processors,
// but at least one, so 1 and 2 both give 1 and 4 gives 3.
struct ProcessorCase {
    int processors;
    int allowed;
};

class RunningThreadsTest : public AsyncLoadTest, public ::testing::WithParamInterface<ProcessorCase> {};

TEST_P(RunningThreadsTest, AtMostProcessorsLessOneRunAtOnce) {
    ASSERT_EQ(StartLoadingThreads(GetParam().processors), 0);
    EXPECT_EQ(GetAllowedLoadingThreads(), GetParam().allowed);
    EXPECT_EQ(IsMainThread(), 1);
    for (int i = 0; i < 6; i++) ASSERT_GE(QueueAsyncLoad(MakeRequest(&shared_, i, GatedJob)), 0);
    ASSERT_TRUE(WaitFor([&] { return shared_.running == GetParam().allowed; }));
    // Reaching the allowed number is not enough; these rounds, at least 100 ms in all, give a
    // surplus thread time to start and push maxRunning too high.
    for (int i = 0; i < 50; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(2);
    }
    EXPECT_EQ(shared_.maxRunning, GetParam().allowed) << "the others stay suspended";
    EXPECT_EQ(GetAsyncLoadCount(), 6) << "running requests stay queued until they finish";
    KrSysEventSet(shared_.gate);
    // Both conditions are needed: done goes up inside the job, before the library takes the
    // finished request off its count.
    ASSERT_TRUE(WaitFor([&] { return shared_.done == 6 && GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(shared_.maxRunning, GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Processors, RunningThreadsTest,
                         ::testing::Values(ProcessorCase{1, 1}, ProcessorCase{2, 1}, ProcessorCase{4, 3}),
                         [](const ::testing::TestParamInfo<ProcessorCase>& i) {
                             return "Cpus" + std::to_string(i.param.processors);
                         });

TEST_F(AsyncLoadTest, OldestRequestRunsFirst) {
    ASSERT_EQ(StartLoadingThreads(1), 0);
    QueueAsyncLoad(MakeRequest(&shared_, 0, GatedJob));  // holds the one running thread
    ASSERT_TRUE(WaitFor([&] { return shared_.started == 1; }));
    // Distinct queue times (equal times would let the higher slot win).
    for (int tag : {1, 2, 3, 4}) {
        KrSysSleep(3);
        QueueAsyncLoad(MakeRequest(&shared_, tag, GatedJob));
    }
    KrSysEventSet(shared_.gate);
    ASSERT_TRUE(WaitFor([&] { return shared_.done == 5; }));
    // With one job running at a time, the order of starting is the order of the queue, so slot i
    // must hold tag i.
    for (int i = 0; i < 5; i++) EXPECT_EQ(shared_.order[i], i);
}

TEST_F(AsyncLoadTest, WithdrawnRequestNeverRunsAndARunningOneCannotBeWithdrawnIdle) {
    ASSERT_EQ(StartLoadingThreads(1), 0);
    int running = QueueAsyncLoad(MakeRequest(&shared_, 1, GatedJob));
    ASSERT_TRUE(WaitFor([&] { return shared_.started == 1; }));
    int waiting = QueueAsyncLoad(MakeRequest(&shared_, 2, GatedJob));
    ASSERT_GE(waiting, 0);
    // Servicing must not start the second request while the first holds the only running place.
    for (int i = 0; i < 20; i++) ServiceMainThreadRequests();
    // The results differ by state: -2 for a running request, 0 for one taken out of the queue, and
    // -1 for an empty slot or an index outside the queue.
    EXPECT_EQ(WithdrawAsyncLoad(running, 1), -2);
    EXPECT_EQ(WithdrawAsyncLoad(waiting, 1), 0);
    EXPECT_EQ(WithdrawAsyncLoad(waiting, 1), -1) << "no longer queued";
    EXPECT_EQ(WithdrawAsyncLoad(-1, 1), -1);
    EXPECT_EQ(WithdrawAsyncLoad(ASYNC_LOAD_QUEUE_SIZE, 1), -1);
    KrSysEventSet(shared_.gate);
    ASSERT_TRUE(WaitFor([&] { return shared_.done == 1 && GetAsyncLoadCount() == 0; }));
    // The running place is free now, so these rounds give the withdrawn request a chance to run by
    // mistake before started is checked.
    for (int i = 0; i < 20; i++) {
        ServiceMainThreadRequests();
        KrSysSleep(1);
    }
    EXPECT_EQ(shared_.started, 1) << "the withdrawn request ran";
}

TEST_F(AsyncLoadTest, MainThreadRequestRunsOnTheMainThread) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    QueueAsyncLoad(MakeRequest(&shared_, 0, PostingJob));
    ASSERT_TRUE(WaitFor([&] { return shared_.done == 1; }));
    EXPECT_EQ(shared_.mainRan, 1);
    EXPECT_EQ(shared_.mainThreadSeen, KrSysCurrentThreadId());
    // Nothing is left to answer, so the call returns 0, as opposed to the -1 it gives off the main
    // thread.
    EXPECT_EQ(ServiceMainThreadRequests(), 0);
}

TEST_F(AsyncLoadTest, ServicingOffTheMainThreadIsRefused) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    std::atomic<int> result{0};
    KrSysThread t = KrSysThreadCreateSuspended(
        [](void* p) -> unsigned {
            // 1 means both checks held and 2 that one failed; 0 is kept for "no answer yet", which
            // the wait below relies on.
            static_cast<std::atomic<int>*>(p)->store(ServiceMainThreadRequests() == -1 && !IsMainThread() ? 1 : 2);
            return 0;
        },
        &result, nullptr);
    KrSysThreadResume(t);
    ASSERT_TRUE(WaitFor([&] { return result != 0; }));
    EXPECT_EQ(result, 1);
    while (KrSysThreadIsRunning(t)) KrSysSleep(1);
    KrSysThreadClose(t);
}

TEST_F(AsyncLoadTest, DeletingAHandleWaitsForItsRunningLoad) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader) + 16, 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(2), 0);
    shared_.handle = AddHandle(HandleType::Sound, -1);
    ASSERT_GE(QueueAsyncLoadForHandle(MakeRequest(&shared_, 0, PostingJob), shared_.handle), 0);
    // Queueing for a handle marks it as loading; the job has to remove that mark when it finishes.
    EXPECT_EQ(IsHandleLoading(shared_.handle), 1);
    // The job now waits for the main thread, which is about to delete the handle.
    while (shared_.started == 0) KrSysSleep(1);
    // The loop above sleeps without servicing, so the job's request is still open here and only
    // DeleteHandle can answer it. A deletion that waited without servicing would deadlock with the
    // job.
    EXPECT_EQ(DeleteHandle(shared_.handle), 0);
    EXPECT_EQ(shared_.mainRan, 1) << "the deletion answered the job's main-thread request";
    EXPECT_EQ(shared_.done, 1) << "the record was freed before its load finished";
    EXPECT_EQ(GetHandleRecord(shared_.handle), nullptr);
    ASSERT_TRUE(WaitFor([&] { return GetAsyncLoadCount() == 0; }));
}

namespace {
// Grows its handle's record step by step (each step moves it) while the main thread
// waits in DeleteHandle, then finishes the load.
void GrowingJob(AsyncLoadRequest* r) {
    int tag;
    Shared* s = SharedOf(r, &tag);
    s->started++;
    KrSysSleep(20);  // the main thread is in DeleteHandle by now
    for (int k = 1; k <= 8; k++) {
        // Resizing has to keep working while a deletion is pending. Because the record moves,
        // DeleteHandle cannot rely on a record address taken before its wait.
        EXPECT_EQ(ResizeHandleRecord(s->handle, static_cast<int>(sizeof(HandleRecordHeader)) + 256 * k), 0);
        KrSysSleep(2);
    }
    s->done++;
    UnmarkHandleLoading(s->handle);
}

// Points at a local variable of the test, so it must be set before WatchingJob is queued.
int* g_clearedVariable = nullptr;
int g_clearedWhileLoading = 0;
// Notes whether the handle's clear-on-delete variable already read -1 while its load ran.
void WatchingJob(AsyncLoadRequest* r) {
    int tag;
    Shared* s = SharedOf(r, &tag);
    s->started++;
    // Watches for up to about 200 ms, long enough for the main thread to enter DeleteHandle, and
    // stops early if the variable is cleared.
    for (int i = 0; i < 100 && *g_clearedVariable != -1; i++) KrSysSleep(2);
    g_clearedWhileLoading = *g_clearedVariable == -1;
    s->done++;
    UnmarkHandleLoading(s->handle);
}
}  // namespace

TEST_F(AsyncLoadTest, DeletingWaitsForALoadThatMovesTheRecord) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader), 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(2), 0);
    shared_.handle = AddHandle(HandleType::Sound, -1);
    ASSERT_GE(QueueAsyncLoadForHandle(MakeRequest(&shared_, 0, GrowingJob), shared_.handle), 0);
    while (shared_.started == 0) KrSysSleep(1);
    EXPECT_EQ(DeleteHandle(shared_.handle), 0);
    EXPECT_EQ(shared_.done, 1) << "the record was freed before its load finished";
    EXPECT_EQ(GetHandleRecord(shared_.handle), nullptr);
    EXPECT_EQ(GetHandleCount(HandleType::Sound), 0);
    ASSERT_TRUE(WaitFor([&] { return GetAsyncLoadCount() == 0; }));
}

TEST_F(AsyncLoadTest, TheClearOnDeleteVariableIsClearedOnlyWhenTheHandleIsGone) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader), 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(2), 0);
    shared_.handle = AddHandle(HandleType::Sound, -1);
    int variable = shared_.handle;
    g_clearedVariable = &variable;
    // Neither 0 nor 1, the values the job stores, so a job that never got that far cannot pass for
    // a good result.
    g_clearedWhileLoading = -1;
    ASSERT_EQ(SetHandleClearOnDelete(shared_.handle, &variable), 0);
    ASSERT_GE(QueueAsyncLoadForHandle(MakeRequest(&shared_, 0, WatchingJob), shared_.handle), 0);
    while (shared_.started == 0) KrSysSleep(1);
    EXPECT_EQ(DeleteHandle(shared_.handle), 0);
    EXPECT_EQ(g_clearedWhileLoading, 0) << "the variable said the handle was gone while its load ran";
    EXPECT_EQ(variable, -1);
    ASSERT_TRUE(WaitFor([&] { return GetAsyncLoadCount() == 0; }));
}

TEST_F(AsyncLoadTest, DeletingAHandleWithdrawsItsQueuedLoad) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader), 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(1), 0);
    QueueAsyncLoad(MakeRequest(&shared_, 1, GatedJob));  // occupies the one running thread
    ASSERT_TRUE(WaitFor([&] { return shared_.started == 1; }));
    int handles[3];
    for (int& h : handles) {
        h = AddHandle(HandleType::Sound, -1);
        ASSERT_GE(QueueAsyncLoadForHandle(MakeRequest(&shared_, 2, GatedJob), h), 0);
    }
    // One running GatedJob without a handle plus three queued loads. Deleting one handle leaves 3,
    // and deleting the rest leaves only the running job.
    EXPECT_EQ(GetAsyncLoadCount(), 4);
    EXPECT_EQ(DeleteHandle(handles[0]), 0);
    EXPECT_EQ(GetAsyncLoadCount(), 3);
    EXPECT_EQ(DeleteAllHandles(HandleType::Sound, nullptr), 0);
    EXPECT_EQ(GetAsyncLoadCount(), 1);
    EXPECT_EQ(GetHandleCount(HandleType::Sound), 0);
    KrSysEventSet(shared_.gate);
    ASSERT_TRUE(WaitFor([&] { return GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(shared_.started, 1) << "a withdrawn load ran";
}

namespace {
void SelfDeletingJob(AsyncLoadRequest* r) {
    int tag;
    Shared* s = SharedOf(r, &tag);
    // The handle still carries the loading mark of this very job, so waiting for the mark to go
    // would never end. No UnmarkHandleLoading follows, because the handle no longer exists.
    s->mainRan = DeleteHandle(s->handle) == 0 ? 1 : 2;  // must not wait for itself
    s->done++;
}
}  // namespace

TEST_F(AsyncLoadTest, AJobThatDeletesItsOwnHandleDoesNotWaitForItself) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader), 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(2), 0);
    shared_.handle = AddHandle(HandleType::Sound, -1);
    ASSERT_GE(QueueAsyncLoadForHandle(MakeRequest(&shared_, 0, SelfDeletingJob), shared_.handle), 0);
    ASSERT_TRUE(WaitFor([&] { return shared_.done == 1 && GetAsyncLoadCount() == 0; }));
    EXPECT_EQ(shared_.mainRan, 1);
    EXPECT_EQ(GetHandleRecord(shared_.handle), nullptr);
}

TEST_F(AsyncLoadTest, QueueingForAStaleHandleIsRefused) {
    ASSERT_EQ(RegisterHandleType(HandleType::Sound, sizeof(HandleRecordHeader), 100, nullptr, nullptr, "s"), 0);
    ASSERT_EQ(StartLoadingThreads(1), 0);
    int h = AddHandle(HandleType::Sound, -1);
    // The number in h now refers to a deleted handle, which queueing must recognise instead of
    // marking some record as loading.
    DeleteHandle(h);
    AsyncLoadRequest* r = MakeRequest(&shared_, 0, GatedJob);
    EXPECT_EQ(QueueAsyncLoadForHandle(r, h), -1);
    EXPECT_EQ(GetAsyncLoadCount(), 0);
    FreeAsyncLoadRequest(r);
}

TEST_F(AsyncLoadTest, StoppingWhileALoadWaitsForTheMainThreadCompletes) {
    ASSERT_EQ(StartLoadingThreads(2), 0);
    QueueAsyncLoad(MakeRequest(&shared_, 0, PostingJob));
    while (shared_.started == 0) KrSysSleep(1);
    StopLoadingThreads();  // answers the job's request while it waits for the threads
    EXPECT_EQ(shared_.mainRan, 1);
    EXPECT_EQ(shared_.done, 1);
    // TearDown calls StopLoadingThreads again after this, so stopping threads that are already
    // stopped has to be accepted.
    EXPECT_EQ(AreLoadingThreadsStarted(), 0);
}

TEST_F(AsyncLoadTest, StoppingFreesRequestsThatNeverRan) {
    ASSERT_EQ(StartLoadingThreads(1), 0);
    QueueAsyncLoad(MakeRequest(&shared_, 1, GatedJob));
    ASSERT_TRUE(WaitFor([&] { return shared_.started == 1; }));
    QueueAsyncLoad(MakeRequest(&shared_, 2, GatedJob));
    // Opened before stopping, because the stop waits for the running job. Whether or not the
    // second request still gets to start, the count must be 0 afterwards.
    KrSysEventSet(shared_.gate);
    StopLoadingThreads();
    EXPECT_EQ(GetAsyncLoadCount(), 0);
}

// ---- fatal limits, each in a child process ----------------------------------------------

TEST(AsyncLoadDeathTest, MainThreadRequestFromAForeignThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the library runs threads
    std::string dir = DeathTestDir();
    EXPECT_EXIT(
        {
            KorinTest::StartLogIn(dir);
            MainThreadRequest m{};
            RunOnMainThread(&m);
        },
        ::testing::ExitedWithCode(kFatalExitCode), "");
    // The child ended inside the library, so the parent tells the reason from the log file the
    // child left behind.
    std::string log = KorinTest::ReadFile(dir + "/Log.txt");
    EXPECT_NE(log.find(Sjis("非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\r\n")),
              std::string::npos)
        << dir << ": " << log;
}

// The child's shutdown reports 32768 live requests, one log write each: quick on the
// host, minutes under Wine, where the other death tests cover FatalError.
#ifndef _WIN32
namespace {
// Stays unset, so no BlockedJob finishes and no queue slot becomes free while the child fills the
// queue.
KrSysEvent g_never = nullptr;
void BlockedJob(AsyncLoadRequest*) { KrSysEventWait(g_never, -1); }
}  // namespace

TEST(AsyncLoadDeathTest, QueueingThe32769thRequestEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string dir = DeathTestDir();
    EXPECT_EXIT(
        {
            KorinTest::StartLogIn(dir);
            g_never = KrSysEventCreate(1, 0);
            StartLoadingThreads(1);
            for (int i = 0; i < ASYNC_LOAD_QUEUE_SIZE; i++) {
                AsyncLoadRequest* r = AllocAsyncLoadRequest(0);
                r->job = BlockedJob;
                // The exit codes separate the failures: 3 means a request within the limit was
                // refused, and 4 below means the one beyond it returned instead of ending the
                // process.
                if (QueueAsyncLoad(r) < 0) std::exit(3);
            }
            AsyncLoadRequest* r = AllocAsyncLoadRequest(0);
            r->job = BlockedJob;
            QueueAsyncLoad(r);
            std::exit(4);
        },
        ::testing::ExitedWithCode(kFatalExitCode), "");
    std::string log = KorinTest::ReadFile(dir + "/Log.txt");
    EXPECT_NE(log.find(Sjis("非同期読み込みデータの数が許容量を越えました終了します\r\n")), std::string::npos)
        << log.substr(0, 2000);
}
#endif
