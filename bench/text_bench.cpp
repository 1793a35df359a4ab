// Throughput of the TOML reader and of the JSON writer and reader, on a typical item info file and
// on a document of about 1 MiB. Prints MB/s (10^6 bytes of input or output per second). Last, a
// message of 40,000 member names chosen to crowd an unkeyed hash index against one of 40,000
// ordinary names: the two should read in about the same time.

#include "text/json.hpp"
#include "text/toml.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace {

const char* const item_file = R"toml("名称" = "华为 Mate 60 Pro 智能手机 12GB+512GB 雅川青"
"库存" = 120
"价格" = 6999.00
"品牌" = "华为"
"颜色" = ["雅川青", "白沙银", "南糯紫", "雅丹黑"]
"描述" = """
卫星通话，超可靠玄武架构，全焦段超清影像，双向北斗卫星消息，
鸿蒙操作系统 4.0，昆仑玻璃二代，5000 mAh 大电池，88W 有线超级快充。
购买即赠原装保护壳与贴膜，支持七天无理由退货。"""
"重量" = 225.5
"包邮" = true
"标签" = ["新品", "热卖", "旗舰"]
"规格" = { "屏幕" = "6.82 英寸 OLED", "内存" = "12GB", "存储" = "512GB" }
"推荐指数" = 5
"产地" = "中国 广东 东莞"

["自动回复"]
"发货" = "付款后 48 小时内从东莞仓发出，默认顺丰快递，偏远地区除外。"
"退货" = "签收后七天内可无理由退货，请保持商品完好并附上原包装与配件。"
"保修" = "整机保修一年，电池保修六个月，可凭订单号到任一官方服务中心检测。"
"发票" = "默认开具电子普通发票，如需增值税专用发票请联系客服并提供开票信息。"
)toml";

// About 1 MiB: the item over and over as an array of tables, with some plain ASCII keys too.
std::string large_document() {
    std::string doc;
    for (int i = 0; doc.size() < (1 << 20); ++i) {
        doc += "[[items]]\nsku = \"SKU-" + std::to_string(100000 + i) + "\"\nquantity = " + std::to_string(i) +
               "\nratio = 0." + std::to_string(i % 97 + 1) + "\n";
        std::string body = item_file;
        const std::size_t answers = body.find("[\"自动回复\"]");
        doc += body.substr(0, answers);
        doc += "[items.\"自动回复\"]" + body.substr(answers + std::string("[\"自动回复\"]").size());
    }
    return doc;
}

// Runs `work` (which returns the bytes it handled) for at least half a second; returns MB/s.
template <class Work>
double throughput(Work work) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    double bytes = 0;
    std::chrono::duration<double> elapsed{};
    do {
        for (int i = 0; i < 16; ++i) bytes += static_cast<double>(work());
        elapsed = clock::now() - start;
    } while (elapsed.count() < 0.5);
    return bytes / elapsed.count() / 1e6;
}

void report(const char* name, std::size_t size, double mb_per_s) {
    std::printf("%-34s %9zu bytes  %8.1f MB/s\n", name, size, mb_per_s);
}

void bench_document(const char* label, const std::string& toml) {
    const text::Value value(text::parse_toml(toml));
    const std::string json = text::write_json(value);
    const std::size_t ascii_size = text::write_json_ascii(value).size();
    std::string name;

    name = std::string("TOML read, ") + label;
    report(name.c_str(), toml.size(), throughput([&] { return text::parse_toml(toml).size() ? toml.size() : 0; }));
    name = std::string("JSON write, ") + label;
    report(name.c_str(), json.size(), throughput([&] { return text::write_json(value).size(); }));
    name = std::string("JSON write ASCII, ") + label;
    report(name.c_str(), ascii_size, throughput([&] { return text::write_json_ascii(value).size(); }));
    name = std::string("JSON read, ") + label;
    report(name.c_str(), json.size(), throughput([&] { return text::read_json(json).is_table() ? json.size() : 0; }));
}

// A JSON object of `count` members named "m<n>"; with `crowded`, only names that the standard
// library's unkeyed string hash puts into the first 1,024 of the 131,072 index slots of such a
// table (and so into the first 1,024 slots of every smaller index too).
std::string members_message(std::size_t count, bool crowded) {
    std::string json = "{";
    std::size_t written = 0;
    for (std::uint64_t n = 0; written < count; ++n) {
        const std::string name = "m" + std::to_string(n);
        if (crowded && (std::hash<std::string_view>{}(name) & 131071) >= 1024) continue;
        json += (written++ ? ", \"" : "\"") + name + "\": 0";
    }
    return json + "}";
}

// Reads `json` a few times; returns the best time of one reading in milliseconds.
double best_read_ms(const std::string& json) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (text::read_json(json).as_table().empty()) std::abort();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Chat messages of 10 MiB in the shapes that cost the reader most: the time of reading one (at
// the chat's limits: 64 levels, 100,000 values), of writing it again as the agent's copy, and of
// freeing it.
void bench_message_shapes() {
    constexpr std::size_t size = 10 * 1024 * 1024;
    const auto repeated = [&](std::string_view unit) {
        std::string json = "[";
        while (json.size() + unit.size() + 2 < size) {
            json += unit;
            json += ',';
        }
        json.back() = ']';
        return json;
    };
    const std::string nested_64 = std::string(63, '[') + std::string(63, ']');
    const std::string nested_998 = std::string(997, '[') + std::string(997, ']');
    const struct {
        const char* name;
        std::string json;
    } shapes[] = {
        {"arrays nested 64 deep", repeated(nested_64)},
        {"arrays nested 998 deep", repeated(nested_998)},
        {"empty arrays", repeated("[]")},
        {"empty objects", repeated("{}")},
        {"small numbers", repeated("1")},
        {"one long string", '"' + std::string(size - 2, 'x') + '"'},
        {"800,000 object members", members_message(800'000, false)},
    };
    for (const auto& shape : shapes) {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            try {
                text::Value value = text::read_json(shape.json, {64, 100'000});
                if (text::write_json(value).empty()) std::abort();
            } catch (const text::JsonError&) {
            }
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("chat message, %-24s %9zu bytes  %8.2f ms read, written, freed\n", shape.name, shape.json.size(), best);
    }
}

}  // namespace

int main() {
    bench_message_shapes();
    bench_document("item file", item_file);
    bench_document("1 MiB document", large_document());

    std::string members = "{";
    for (int i = 0; i < 500'000; ++i) members += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    members += "\"end\": 0}";
    report("JSON read, 500,000 members", members.size(),
           throughput([&] { return text::read_json(members).as_table().size() ? members.size() : 0; }));

    const std::string ordinary = members_message(40'000, false);
    const std::string crowded = members_message(40'000, true);
    std::printf("JSON read, 40,000 ordinary names    %9zu bytes  %8.2f ms\n", ordinary.size(), best_read_ms(ordinary));
    std::printf("JSON read, 40,000 crowding names    %9zu bytes  %8.2f ms\n", crowded.size(), best_read_ms(crowded));
}
