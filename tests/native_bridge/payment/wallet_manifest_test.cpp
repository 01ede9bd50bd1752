// The wallet choice from a payment manifest: the offer it makes, the answers it accepts and
// the manifests it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native_bridge/channel/ArgumentError.h"
#include "native_bridge/payment/NativeCnPayment.h"
#include "tests/native_bridge/payment/PaymentRig.h"
#include "tests/native_bridge/support/FailureCode.h"
#include "tests/native_bridge/support/JsonEdit.h"

namespace Tessaforge {
namespace {

using namespace Testing;
using testing::ElementsAre;
using F = NativeDocumentFactory;

// Codes are compared as whole text, so a changed spelling in the bridge fails these tests. In the
// manifest table FieldsInvalid marks a number member that is present but holds no integer, such as
// "1", 1.0 or null, while an integer of the wrong value, such as schema_version 2, gives
// ConfigInvalid.
constexpr const char* ConfigInvalid = "payment_choice_config_invalid";
constexpr const char* FieldsInvalid = "payment_fields_invalid";

// "provider:method:name:remark:recommended" for each offered wallet.
std::vector<std::string> Offered(const NativeRequest& request) {
    // A wallet without method_key, as the wallet-only form sends it, gets "-" in that place, for
    // example "alipay:-:支付宝:wap:no". The other members are read with at(), which throws when one
    // is missing, so an incomplete wallet fails the test instead of giving a shortened entry.
    std::vector<std::string> wallets;
    for (const Json& wallet : request.Payload.at("wallets")) {
        wallets.push_back(
            wallet.at("provider_key").get<std::string>() + ":" + wallet.value("method_key", std::string("-")) + ":" +
            wallet.at("display_name").get<std::string>() + ":" + wallet.at("display_remark").get<std::string>() + ":" +
            (wallet.at("recommended").get<bool>() ? "yes" : "no"));
    }
    return wallets;
}

// --- The manifest's offer

TEST(ManifestChoice, OffersOneWalletPerProviderInOrder) {
    PaymentRig rig;
    Json manifest = rig.factory.PaymentManifest();
    // Index 0 is the alipay route and index 1 the first wechat-pay route. The flag and the remark
    // go on different routes, so the payload below also shows that neither spills over into the
    // other wallet.
    manifest["payment_routes"][0]["recommend_icon_switch"] = true;
    manifest["payment_routes"][1]["display_remark"] = "推荐";
    // The task is kept because it completes only after the side has answered. The request itself
    // is already recorded when the call returns.
    auto task = rig.payment->ChooseWalletAsync(Compact(manifest), 600);

    const NativeRequest& request = rig.side.Last();
    EXPECT_EQ(request.ProviderKey, "native_payment_cn");
    EXPECT_EQ(request.Method, "payment.choose_wallet");
    EXPECT_EQ(request.Payload, Json::parse(R"({"wallets":[
      {"provider_key":"alipay","display_name":"支付宝","display_remark":"","recommended":true},
      {"provider_key":"wechat-pay","display_name":"微信支付","display_remark":"推荐","recommended":false}]})"));
    EXPECT_EQ(
        Compact(request.Payload.at("wallets").at(0)),
        R"({"provider_key":"alipay","display_name":"\u652F\u4ED8\u5B9D","display_remark":"","recommended":true})");

    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("wechat-pay")));
    // ASSERT rather than EXPECT, so that Result() is not read from a task that failed.
    ASSERT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(task.Result(), "wechat-pay");
}

// The default manifest has two wechat-pay routes with different methods. The wallet-only form
// folds them into one entry, while this form keeps both, because here a duplicate is a repeated
// provider and method pair.
TEST(ManifestChoice, ProviderAndMethodFormOffersEveryPair) {
    PaymentRig rig;
    auto task = rig.payment->ChoosePaymentAsync(Compact(rig.factory.PaymentManifest()), 600);
    EXPECT_THAT(Offered(rig.side.Last()),
                ElementsAre("alipay:alipay_app:支付宝::no", "wechat-pay:wechat_h5:微信支付::no",
                            "wechat-pay:wechat_app:微信支付::no"));
    // method_key is written between display_name and display_remark, and this text comparison
    // fixes that position.
    EXPECT_EQ(Compact(rig.side.Last().Payload.at("wallets").at(0)),
              R"({"provider_key":"alipay","display_name":"\u652F\u4ED8\u5B9D","method_key":"alipay_app",)"
              R"("display_remark":"","recommended":false})");
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", ChooserAnswer("wechat-pay", "wechat_app")));
    ASSERT_EQ(TaskCode(task), Passes);
    EXPECT_EQ(task.Result().ProviderKey(), "wechat-pay");
    EXPECT_EQ(task.Result().MethodKey(), "wechat_app");
    // The answer ends the choice, so the payment object must be free for another call.
    EXPECT_FALSE(rig.payment->Busy());
}

// One answer from the chooser and the code the task must end with.
struct PairCase {
    // Becomes part of the generated test's name, so it must be unique in the table and hold
    // nothing but letters, digits and underscores.
    std::string Name;
    Json Answer;
    std::string Code;
};

class PairAnswerTable : public testing::TestWithParam<PairCase> {};

// The answer is checked against the pairs that were sent, not against the pairs the bridge knows
// in general: alipay_app is a known method, yet it is refused here because the manifest offers
// alipay through alipay_wap.
TEST_P(PairAnswerTable, AcceptsOnlyAnOfferedPair) {
    PaymentRig rig;
    // Only "alipay_wap" and "wechat_h5" are offered.
    const Json manifest = rig.factory.PaymentManifest(
        Json::array({F::PaymentRoute("a", "alipay", "alipay_wap"), F::PaymentRoute("w", "wechat-pay", "wechat_h5")}));
    auto task = rig.payment->ChoosePaymentAsync(Compact(manifest), 600);
    // The side reports success in every row, so a refusal comes from the check of the answer's
    // content and not from a failed call.
    ASSERT_TRUE(rig.side.Succeed("payment.choose_wallet", GetParam().Answer));
    EXPECT_EQ(TaskCode(task), GetParam().Code);
}

// Three kinds of refusal are kept apart. A well-formed pair that was not offered gives
// payment_provider_invalid, a wrong set of members gives payment_choice_invalid, and a member of
// the wrong type gives native_game_response_invalid. The extra_key row carries an offered pair and
// still fails, so the member set must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Answers, PairAnswerTable,
    testing::Values(
        PairCase{"offered", ChooserAnswer("wechat-pay", "wechat_h5"), Passes},
        PairCase{"not_offered_method", ChooserAnswer("wechat-pay", "wechat_app"), "payment_provider_invalid"},
        PairCase{"other_method_of_provider", ChooserAnswer("alipay", "alipay_app"), "payment_provider_invalid"},
        PairCase{"provider_only", ChooserAnswer("alipay"), "payment_choice_invalid"},
        PairCase{"extra_key", Json::object({{"provider_key", "alipay"}, {"method_key", "alipay_wap"}, {"x", true}}),
                 "payment_choice_invalid"},
        PairCase{"renamed_key", Json::object({{"provider_key", "alipay"}, {"method", "alipay_wap"}}),
                 "payment_choice_invalid"},
        PairCase{"method_number", Json::object({{"provider_key", "alipay"}, {"method_key", 1}}),
                 "native_game_response_invalid"}),
    [](const auto& info) { return info.param.Name; });

struct OfferCase {
    std::string Name;
    Json Routes;
    // Compared with the routes' min_amount_minor and max_amount_minor, so it is in the same unit
    // as those.
    std::int64_t Amount;
    // True runs the row through ChoosePaymentAsync, false through ChooseWalletAsync.
    bool IncludeMethod;
    std::vector<std::string> Offer;  // empty: "payment_route_unavailable"
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure. It
// must stay in the namespace of OfferCase to be found.
void PrintTo(const OfferCase& row, std::ostream* out) { *out << row.Name; }

// The remark is copied into the offered wallet, so the tables use it as a label that shows which
// route an entry came from.
Json Route(const std::string& id, const std::string& provider, const std::string& method, std::int64_t priority,
           std::int64_t weight, const std::string& remark) {
    Json route = F::PaymentRoute(id, provider, method, priority, weight);
    route["display_remark"] = remark;
    return route;
}

// Takes the route by value and returns the changed copy, so calls can be nested to alter several
// members of one route.
Json With(Json route, const std::string& key, Json value) {
    route[key] = std::move(value);
    return route;
}

// Erasing the member differs from setting it to null; the display_texts row covers both for
// display_name.
Json Without(Json route, const std::string& key) {
    route.erase(key);
    return route;
}

class OfferTable : public testing::TestWithParam<OfferCase> {};

// An offer is built by dropping routes that do not fit, ordering the rest and keeping the first of
// each duplicate. The rows vary one of these steps at a time where they can.
TEST_P(OfferTable, FiltersSortsAndDeduplicates) {
    const OfferCase& row = GetParam();
    PaymentRig rig;
    const std::string manifest = Compact(rig.factory.PaymentManifest(row.Routes));
    // An empty offer stands for a refusal, since a chooser with no wallets is not sent.
    if (row.Offer.empty()) {
        if (row.IncludeMethod) {
            // This form reports the refusal through its task, so the call itself returns normally
            // and TaskCode reads the outcome.
            EXPECT_EQ(TaskCode(rig.payment->ChoosePaymentAsync(manifest, row.Amount)), "payment_route_unavailable");
        } else {
            // This form throws from the call itself, before there is a task, so the call has to
            // run inside the lambda for FailureCode to catch it.
            EXPECT_EQ(FailureCode([&] { (void)rig.payment->ChooseWalletAsync(manifest, row.Amount); }),
                      "payment_route_unavailable");
        }
        // A refusal must leave no trace: no request went out and the object is not left busy.
        EXPECT_TRUE(rig.side.Requests().empty());
        EXPECT_FALSE(rig.payment->Busy());
        // With no request recorded there is nothing for the checks below to look at.
        return;
    }
    if (row.IncludeMethod) {
        (void)rig.payment->ChoosePaymentAsync(manifest, row.Amount);
    } else {
        (void)rig.payment->ChooseWalletAsync(manifest, row.Amount);
    }
    // The count is asserted first, because the next line reads the last request.
    ASSERT_EQ(rig.side.Requests().size(), 1u);
    // Vector equality checks order and length too, so a surplus or misplaced wallet fails the row.
    EXPECT_EQ(Offered(rig.side.Last()), row.Offer);
}

// A lower priority number comes first: r1 with priority 1 is listed second but leads. In the
// wallet-only form it is also the route whose texts stand for alipay, hence the remark "wap".
const Json AlipayWapFirst =
    Json::array({Route("r2", "alipay", "alipay_app", 2, 1, "app"), Route("r1", "alipay", "alipay_wap", 1, 1, "wap")});
// With equal priority the larger weight leads, so 5 comes before 3, the opposite direction to
// priority.
const Json WeightOrder =
    Json::array({Route("a", "alipay", "alipay_app", 1, 3, "w3"), Route("b", "alipay", "alipay_wap", 1, 5, "w5")});
// With priority and weight equal the id decides in ascending order, so "a-2" precedes "b-1"
// although it is listed later.
const Json IdOrder =
    Json::array({Route("b-1", "alipay", "alipay_app", 1, 1, "b-1"), Route("a-2", "alipay", "alipay_wap", 1, 1, "a-2")});
// When the id is equal as well, the manifest's own order stays, which needs a stable sort.
// alipay_wap is listed first and stays first although alipay_app is smaller as text, so the method
// is no tie-breaker.
const Json AllEqual = Json::array(
    {Route("same", "alipay", "alipay_wap", 1, 1, "first"), Route("same", "alipay", "alipay_app", 1, 1, "second")});
// Ordinal order is that of UTF-16 units: U+FF5E sorts after a character
// outside the Basic Multilingual Plane, whose first unit is a surrogate.
const Json Utf16Order = Json::array({Route("\xEF\xBD\x9E", "alipay", "alipay_app", 1, 1, "bmp"),
                                     Route("\xF0\x9F\x98\x80", "alipay", "alipay_wap", 1, 1, "astral")});
// Both bounds of the first route are 100 and inclusive: amount 100 keeps it, 99 and 101 drop it. A
// null minimum is no bound, so the second route remains in all those cases.
const Json Bounded = Json::array(
    {With(With(Route("b", "alipay", "alipay_app", 1, 1, "100"), "min_amount_minor", 100), "max_amount_minor", 100),
     With(Route("u", "wechat-pay", "wechat_h5", 2, 1, "open"), "min_amount_minor", nullptr)});
// The first route fails on its country alone and the second on its currency alone. The third
// passes through "*", which matches anything even when it stands beside another entry.
const Json Places =
    Json::array({With(Route("us", "alipay", "alipay_app", 1, 1, "us"), "countries", Json::array({"US"})),
                 With(Route("usd", "alipay", "alipay_wap", 1, 1, "usd"), "currencies", Json::array({"USD", "EUR"})),
                 With(With(Route("any", "wechat-pay", "wechat_h5", 1, 1, "any"), "countries", Json::array({"US", "*"})),
                      "currencies", Json::array({"*"}))});
// Provider and method have to be known as a pair and in exact case: alipay with wechat_h5 is
// skipped, and so is "Alipay". Such routes are passed over without an error, and the refusal comes
// from nothing being left.
const Json Unknown =
    Json::array({Route("o", "onestore", "onestore", 1, 1, "o"), Route("p", "paypal", "alipay_app", 1, 1, "p"),
                 Route("m", "alipay", "wechat_h5", 1, 1, "m"), Route("u", "Alipay", "alipay_app", 1, 1, "u")});
// wechat_app has the better priority, yet the wallet-only form passes over it and takes the h5
// route. Were it merely folded by provider, the remark would read "app".
const Json WechatApp = Json::array(
    {Route("wa", "wechat-pay", "wechat_app", 1, 1, "app"), Route("wh", "wechat-pay", "wechat_h5", 2, 1, "h5")});
// An empty display_name is kept as it is, while null or absent falls back to the provider's own
// name. An absent display_remark becomes empty text, and a null recommend_icon_switch counts as
// not recommended.
const Json Names = Json::array({With(Route("e", "alipay", "alipay_app", 1, 1, "empty"), "display_name", ""),
                                With(Route("n", "wechat-pay", "wechat_h5", 2, 1, "null"), "display_name", nullptr),
                                Without(Route("x", "alipay", "alipay_wap", 3, 1, "absent"), "display_name"),
                                With(Without(Route("r", "wechat-pay", "wechat_app", 4, 1, ""), "display_remark"),
                                     "recommend_icon_switch", nullptr)});

// An empty route list is a valid manifest that ends in payment_route_unavailable, not in a
// configuration error. An empty countries list matches no country, so that route is filtered out
// as well. The amount 10'000'000'000 is the largest one the bridge accepts.
INSTANTIATE_TEST_SUITE_P(
    Manifests, OfferTable,
    testing::Values(
        OfferCase{"first_route_per_provider_wins", AlipayWapFirst, 600, false, {"alipay:-:支付宝:wap:no"}},
        OfferCase{"every_pair_in_order",
                  AlipayWapFirst,
                  600,
                  true,
                  {"alipay:alipay_wap:支付宝:wap:no", "alipay:alipay_app:支付宝:app:no"}},
        OfferCase{"higher_weight_first",
                  WeightOrder,
                  600,
                  true,
                  {"alipay:alipay_wap:支付宝:w5:no", "alipay:alipay_app:支付宝:w3:no"}},
        OfferCase{"ordinal_id_order",
                  IdOrder,
                  600,
                  true,
                  {"alipay:alipay_wap:支付宝:a-2:no", "alipay:alipay_app:支付宝:b-1:no"}},
        OfferCase{"stable_when_equal",
                  AllEqual,
                  600,
                  true,
                  {"alipay:alipay_wap:支付宝:first:no", "alipay:alipay_app:支付宝:second:no"}},
        OfferCase{"utf16_ordinal_order",
                  Utf16Order,
                  600,
                  true,
                  {"alipay:alipay_wap:支付宝:astral:no", "alipay:alipay_app:支付宝:bmp:no"}},
        OfferCase{"bounds_met", Bounded, 100, false, {"alipay:-:支付宝:100:no", "wechat-pay:-:微信支付:open:no"}},
        OfferCase{"below_minimum", Bounded, 99, false, {"wechat-pay:-:微信支付:open:no"}},
        OfferCase{"above_maximum", Bounded, 101, false, {"wechat-pay:-:微信支付:open:no"}},
        OfferCase{"unbounded_at_the_limit", Bounded, 10'000'000'000, false, {"wechat-pay:-:微信支付:open:no"}},
        OfferCase{"country_and_currency", Places, 600, false, {"wechat-pay:-:微信支付:any:no"}},
        OfferCase{"unknown_pairs_skipped", Unknown, 600, true, {}},
        OfferCase{"wechat_app_only_with_method", WechatApp, 600, false, {"wechat-pay:-:微信支付:h5:no"}},
        OfferCase{"wechat_app_offered_with_method",
                  WechatApp,
                  600,
                  true,
                  {"wechat-pay:wechat_app:微信支付:app:no", "wechat-pay:wechat_h5:微信支付:h5:no"}},
        OfferCase{"display_texts",
                  Names,
                  600,
                  true,
                  {"alipay:alipay_app::empty:no", "wechat-pay:wechat_h5:微信支付:null:no",
                   "alipay:alipay_wap:支付宝:absent:no", "wechat-pay:wechat_app:微信支付::no"}},
        OfferCase{"no_routes", Json::array(), 600, false, {}},
        OfferCase{"all_filtered",
                  Json::array({With(Route("us", "alipay", "alipay_app", 1, 1, ""), "countries", Json::array())}),
                  600,
                  false,
                  {}}),
    [](const auto& info) { return info.param.Name; });

// --- Manifest failures: thrown by ChooseWalletAsync itself, carried by the
// task of ChoosePaymentAsync, nothing sent either way.

void ExpectManifestCode(const std::string& manifest, std::int64_t amount, const std::string& code) {
    // Runs one manifest through both forms on the same rig, so the second call also shows that the
    // first refusal did not block the object.
    PaymentRig rig;
    EXPECT_EQ(FailureCode([&] { (void)rig.payment->ChooseWalletAsync(manifest, amount); }), code)
        << "ChooseWalletAsync";
    // An empty code means the manifest was accepted. Its request is still unanswered at this
    // point, so the other form is not tried on this rig.
    if (code.empty()) {
        EXPECT_EQ(rig.side.Requests().size(), 1u);
        return;
    }
    EXPECT_EQ(TaskCode(rig.payment->ChoosePaymentAsync(manifest, amount)), code) << "ChoosePaymentAsync";
    EXPECT_TRUE(rig.side.Requests().empty());
    EXPECT_FALSE(rig.payment->Busy());
    // The manifest is judged before the account session is read.
    EXPECT_EQ(rig.sessionReads, 0);
}

class ManifestTable : public testing::TestWithParam<EditCase> {};

// Each row edits a fresh valid manifest, and the Unchanged row shows that this base passes, so a
// refusal is due to the edit. Unknown members are ignored, both at the root and in a route.
TEST_P(ManifestTable, RefusesAMalformedManifest) {
    const F factory;
    ExpectManifestCode(Compact(GetParam().Edit.On(factory.PaymentManifest())), 600, GetParam().Code);
}

// Repeats a whole UTF-8 character, which the fill constructor of std::string cannot do for more
// than one byte. Forty emoji are 160 bytes and 80 UTF-16 units but still pass the display_name
// limit of 40, so that limit counts code points.
std::string Characters(const std::string& character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

// For one member, absent, null and wrong type can give different codes: a missing priority is a
// JsonFailure, a text priority is FieldsInvalid. Changing the order in which members are read can
// therefore change the code of a row with two faults. Display texts refuse control characters,
// including U+007F and U+0085, but accept the no-break space U+00A0. A display_name may hold 40
// characters and a display_remark 120.
INSTANTIATE_TEST_SUITE_P(
    Edits, ManifestTable,
    testing::Values(
        EditCase{Unchanged(), Passes}, EditCase{Set("/unknown", Json::object()), Passes},
        EditCase{Set("/payment_routes/0/unknown", 1), Passes}, EditCase{Set("/schema_version", 2), ConfigInvalid},
        EditCase{Set("/schema_version", "1"), FieldsInvalid}, EditCase{Set("/schema_version", 1.0), FieldsInvalid},
        EditCase{Set("/schema_version", nullptr), FieldsInvalid}, EditCase{Remove("/schema_version"), JsonFailure},
        EditCase{Set("/market", "global"), ConfigInvalid}, EditCase{Set("/market", "CN"), ConfigInvalid},
        EditCase{Set("/market", nullptr), ResponseInvalid}, EditCase{Remove("/market"), ResponseInvalid},
        EditCase{Set("/environment", "sandbox"), ConfigInvalid}, EditCase{Set("/environment", 1), ResponseInvalid},
        EditCase{Set("/application_id", NativeTestIds::Make(5)), ConfigInvalid},
        EditCase{Set("/distribution_id", NativeTestIds::Make(5)), ConfigInvalid},
        EditCase{Remove("/distribution_id"), ResponseInvalid}, EditCase{Remove("/payment_routes"), ConfigInvalid},
        EditCase{Set("/payment_routes", Json::object()), ConfigInvalid},
        EditCase{Set("/payment_routes", nullptr), ConfigInvalid},
        EditCase{Set("/payment_routes/1", "route"), ConfigInvalid},
        EditCase{Remove("/payment_routes/0/countries"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/currencies", "CNY"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/countries", Json::array({"CN", 86})), JsonFailure},
        EditCase{Set("/payment_routes/0/currencies", Json::array({nullptr})), JsonFailure},
        // A skipped route's bounds are still read.
        EditCase{Together("skipped route with a text bound", {Set("/payment_routes/0/countries", Json::array({"US"})),
                                                              Set("/payment_routes/0/min_amount_minor", "100")}),
                 FieldsInvalid},
        EditCase{Set("/payment_routes/0/max_amount_minor", 100.5), FieldsInvalid},
        EditCase{Set("/payment_routes/0/min_amount_minor", true), FieldsInvalid},
        EditCase{Set("/payment_routes/0/provider", 1), ResponseInvalid},
        EditCase{Remove("/payment_routes/0/method"), ResponseInvalid},
        EditCase{Set("/payment_routes/0/recommend_icon_switch", "yes"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/recommend_icon_switch", 1), ConfigInvalid},
        EditCase{Set("/payment_routes/0/recommend_icon_switch", nullptr), Passes},
        EditCase{Remove("/payment_routes/0/id"), ResponseInvalid},
        EditCase{Set("/payment_routes/0/id", 7), ResponseInvalid},
        EditCase{Set("/payment_routes/0/display_name", Characters("\xF0\x9F\x98\x80", 40)), Passes},
        EditCase{Set("/payment_routes/0/display_name", Characters("支", 40)), Passes},
        EditCase{Set("/payment_routes/0/display_name", Characters("支", 41)), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_name", "Ali\tpay"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_name", "Alipay\xC2\x85"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_name", "Alipay\x7F"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_name", "Alipay\xC2\xA0"), Passes},
        EditCase{Set("/payment_routes/0/display_name", 5), ResponseInvalid},
        EditCase{Set("/payment_routes/0/display_remark", Characters("x", 120)), Passes},
        EditCase{Set("/payment_routes/0/display_remark", Characters("x", 121)), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_remark", "line\nbreak"), ConfigInvalid},
        EditCase{Set("/payment_routes/0/display_remark", Json::array()), ResponseInvalid},
        EditCase{Set("/payment_routes/0/priority", "1"), FieldsInvalid},
        EditCase{Remove("/payment_routes/0/priority"), JsonFailure},
        EditCase{Set("/payment_routes/0/weight", nullptr), FieldsInvalid},
        EditCase{Remove("/payment_routes/0/weight"), JsonFailure},
        // A route that is skipped is not read further.
        EditCase{Together("skipped route with a bad priority",
                          {Set("/payment_routes/0/provider", "paypal"), Set("/payment_routes/0/priority", "x")}),
                 Passes}),
    EditCaseName());

TEST(ManifestText, RefusesBlankOversizedAndNonObjectTexts) {
    const F factory;
    ExpectManifestCode("", 600, ConfigInvalid);
    ExpectManifestCode(" \t\r\n", 600, ConfigInvalid);
    ExpectManifestCode("not json", 600, ConfigInvalid);
    // An array and null are valid JSON, so these two are refused for not being an object.
    ExpectManifestCode("[]", 600, ConfigInvalid);
    ExpectManifestCode("null", 600, ConfigInvalid);
    ExpectManifestCode(Compact(factory.PaymentManifest()) + " x", 600, ConfigInvalid);
    // A repeated member is a parse failure, whichever value would win.
    ExpectManifestCode(R"({"schema_version":1,"schema_version":1})", 600, ConfigInvalid);

    // Exactly 65,536 UTF-8 bytes are read, one more is not.
    Json manifest = factory.PaymentManifest();
    // The unknown member is ignored by the checks. It is added empty first so that the measured
    // size already includes its key and quotes.
    manifest["padding"] = "";
    const std::size_t base = Compact(manifest).size();
    // Each 'p' adds exactly one byte, so the text lands on the limit. The base must be smaller
    // than the limit, or this unsigned subtraction would wrap.
    manifest["padding"] = std::string(NativeCnPayment::MaxManifestBytes - base, 'p');
    ASSERT_EQ(Compact(manifest).size(), NativeCnPayment::MaxManifestBytes);
    ExpectManifestCode(Compact(manifest), 600, Passes);
    // A trailing space is legal JSON whitespace, so this text is refused for its size alone.
    ExpectManifestCode(Compact(manifest) + " ", 600, ConfigInvalid);
}

TEST(ManifestText, ChecksTheAmountBeforeTheText) {
    const std::string manifest = Compact(F().PaymentManifest());
    // 1 and 10'000'000'000 are the inclusive ends of the accepted range; the loop takes the values
    // just outside it and a negative one.
    ExpectManifestCode(manifest, 1, Passes);
    ExpectManifestCode(manifest, 10'000'000'000, Passes);
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (const std::int64_t amount : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{10'000'000'001}}) {
        ExpectManifestCode(manifest, amount, ConfigInvalid);
        ExpectManifestCode("not json", amount, ConfigInvalid);
    }
}

TEST(ManifestText, HoldsAtMost64Routes) {
    const F factory;
    Json routes = Json::array();
    // Most of them skipped: the count is checked before any route is read.
    for (int i = 0; i < 63; ++i) routes.push_back(F::PaymentRoute("r" + std::to_string(i), "paypal", "card"));
    // This is the 64th route and the one usable one. Without it the manifest would end in
    // payment_route_unavailable instead of passing.
    routes.push_back(F::PaymentRoute("alipay", "alipay", "alipay_app"));
    ExpectManifestCode(Compact(factory.PaymentManifest(routes)), 600, Passes);
    // The 65th route would be skipped anyway, yet it makes the whole manifest invalid.
    routes.push_back(F::PaymentRoute("r64", "paypal", "card"));
    ExpectManifestCode(Compact(factory.PaymentManifest(routes)), 600, ConfigInvalid);
}

}  // namespace
}  // namespace Tessaforge
