#include <gtest/gtest.h>

#include "platform/java/Java.h"

using namespace Platform::Java;

namespace {

class Counter : public JavaObject {
public:
    std::int64_t total = 0;
    Bytes written;
    std::string ClassName() const override { return "test.Counter"; }
    Value Call(const std::string& method, const std::vector<Value>& args) override {
        if (method == "add") {
            total += IntegerArg(args, 0, "add");
            return std::monostate{};
        }
        if (method == "total") return total;
        if (method == "small") return static_cast<std::int32_t>(total);
        if (method == "name") return std::string("counter");
        if (method == "write") {
            written = std::get<Bytes>(Arg(args, 0, "write"));
            return std::monostate{};
        }
        if (method == "self") return shared_from_this();
        if (method == "nothing") return std::monostate{};
        if (method == "explode") throw JavaException("java.io.IOException", "disk full");
        return JavaObject::Call(method, args);
    }
};

class CounterClass : public JavaClass {
public:
    ObjectHandle New(const std::vector<Value>& args) override {
        auto c = std::make_shared<Counter>();
        if (!args.empty()) c->total = IntegerArg(args, 0, "<init>");
        return c;
    }
    Value GetStatic(const std::string& field) override {
        if (field == "LIMIT") return std::int32_t{29};
        return JavaClass::GetStatic(field);
    }
    Value CallStatic(const std::string& method, const std::vector<Value>& args) override {
        if (method == "twice") return TextArg(args, 0, "twice") + TextArg(args, 0, "twice");
        return JavaClass::CallStatic(method, args);
    }
};

class JavaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bridge::RegisterClass("test.Counter", std::make_shared<CounterClass>());
        Bridge::ClearJournal();
        Bridge::ClearFaults();
    }
    void TearDown() override {
        Bridge::ClearFaults();
        Bridge::UnregisterClass("test.Counter");
    }
};

}  // namespace

TEST_F(JavaTest, CallsByNameWithTypedArgumentsAndResults) {
    JavaObjectProxy counter("test.Counter", std::int64_t{40});
    counter.Call("add", std::int32_t{2});
    EXPECT_EQ(counter.Call<std::int64_t>("total"), 42);
    EXPECT_EQ(counter.Call<std::int32_t>("small"), 42);
    EXPECT_EQ(counter.Call<std::string>("name"), "counter");
    counter.Call("write", Bytes{1, 2, 3});
    EXPECT_EQ(std::static_pointer_cast<Counter>(counter.Handle())->written, (Bytes{1, 2, 3}));
    EXPECT_FALSE(counter.Call<JavaObjectProxy>("nothing"));
    EXPECT_EQ(counter.Call<std::optional<std::string>>("nothing"), std::nullopt);
    EXPECT_THROW(counter.Call<std::string>("total"), JavaException);  // wrong result kind

    JavaClassProxy type("test.Counter");
    EXPECT_EQ(type.GetStatic<std::int32_t>("LIMIT"), 29);
    EXPECT_EQ(type.CallStatic<std::string>("twice", "ab"), "abab");
    EXPECT_THROW(type.GetStatic<std::int32_t>("MISSING"), JavaException);
    EXPECT_THROW(JavaClassProxy("no.Such"), JavaException);
}

TEST_F(JavaTest, JavaFailuresArriveAsExceptionsWithTheirClass) {
    JavaObjectProxy counter("test.Counter");
    try {
        counter.Call("explode");
        FAIL();
    } catch (const JavaException& e) {
        EXPECT_EQ(e.JavaClass(), "java.io.IOException");
        EXPECT_STREQ(e.what(), "java.io.IOException: disk full");
    }
    EXPECT_THROW(counter.Call("unknown"), JavaException);
}

TEST_F(JavaTest, JournalRecordsCreationAndReleaseInOrder) {
    {
        JavaClassProxy type("test.Counter");
        JavaObjectProxy counter("test.Counter");
        auto again = counter.Call<JavaObjectProxy>("self");  // a second proxy of the same object
        again.Dispose();
        again.Dispose();  // once only
        counter.Dispose();
        EXPECT_EQ(Bridge::LiveProxies(), 1);
        EXPECT_THROW(counter.Call("add", std::int32_t{1}), JavaException);
    }  // the class proxy is released as it ends
    using K = ProxyEvent::Kind;
    auto journal = Bridge::Journal();
    ASSERT_EQ(journal.size(), 6u);
    std::vector<std::pair<K, bool>> shape;
    for (auto& e : journal) shape.emplace_back(e.kind, e.isClass);
    EXPECT_EQ(shape, (std::vector<std::pair<K, bool>>{{K::Created, true},
                                                      {K::Created, false},
                                                      {K::Created, false},
                                                      {K::Released, false},
                                                      {K::Released, false},
                                                      {K::Released, true}}));
    EXPECT_EQ(journal[3].id, journal[2].id);
    EXPECT_EQ(journal[4].id, journal[1].id);
    EXPECT_EQ(Bridge::LiveProxies(), 0);
}

TEST_F(JavaTest, ScriptedFaultsFailOrNullANamedCall) {
    JavaObjectProxy counter("test.Counter");
    Bridge::AddFault({.className = "test.Counter", .member = "name", .message = "scripted", .times = 1});
    EXPECT_THROW(counter.Call<std::string>("name"), JavaException);
    EXPECT_EQ(counter.Call<std::string>("name"), "counter");
    Bridge::AddFault({.className = "*", .member = "self", .effect = Fault::Effect::ReturnNull});
    EXPECT_FALSE(counter.Call<JavaObjectProxy>("self"));
    Bridge::AddFault({.className = "test.Counter", .member = "<init>"});
    EXPECT_THROW(JavaObjectProxy("test.Counter"), JavaException);
}

TEST_F(JavaTest, PlayerClassHoldsTheCurrentActivity) {
    Player::SetCurrentActivity(nullptr);
    JavaClassProxy player(Player::ClassName);
    EXPECT_FALSE(player.GetStatic<JavaObjectProxy>(Player::CurrentActivityField));
    auto activity = std::make_shared<Counter>();
    Player::SetCurrentActivity(activity);
    auto proxy = player.GetStatic<JavaObjectProxy>(Player::CurrentActivityField);
    EXPECT_EQ(proxy.Handle(), activity);
}

TEST_F(JavaTest, PermissionRequestsAnswerThroughCallbacks) {
    class Answering : public PermissionService {
    public:
        bool HasUserAuthorizedPermission(const std::string& p) override { return p == "granted.one"; }
        void RequestUserPermission(const std::string& p, std::shared_ptr<PermissionCallbacks> cb) override {
            pending = cb;
            name = p;
        }
        std::shared_ptr<PermissionCallbacks> pending;
        std::string name;
    };
    auto service = std::make_shared<Answering>();
    Permission::InstallService(service);
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission("granted.one"));
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission("other"));
    std::vector<std::string> answers;
    auto callbacks = std::make_shared<PermissionCallbacks>();
    callbacks->OnGranted([&](const std::string& p) { answers.push_back("granted " + p); });
    callbacks->OnDeniedAndDontAskAgain([&](const std::string& p) { answers.push_back("never " + p); });
    Permission::RequestUserPermission("android.permission.X", callbacks);
    EXPECT_TRUE(answers.empty());
    service->pending->RaiseDeniedAndDontAskAgain(service->name);
    EXPECT_EQ(answers, std::vector<std::string>{"never android.permission.X"});
    Permission::InstallService(nullptr);
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission("granted.one"));
}
