// ECDSA against independent known answers: the deterministic nonces, r and s of RFC 6979
// (appendix A.2.5 to A.2.7: P-256, P-384 and P-521 over "sample" and "test" with every SHA),
// NIST's signature generation with given nonces, signature verification with its refused cases,
// public key validation and point compression from python3-cryptography-vectors; then the
// refusals of malformed input, each with its own code.
#include "crypto/ec/ecdsa.h"

#include <gtest/gtest.h>

#include <string>

#include "asn1/der_writer.h"
#include "crypto/ec/ec_errors.h"
#include "crypto/ec/ec_group.h"
#include "crypto/ec/nist_vectors.h"
#include "crypto/ec/rfc6979.h"
#include "crypto/hash/hash_function.h"
#include "crypto/provider/algorithm_constants.h"
#include "support/test_support.h"

namespace tessary {
namespace {

using test::FromHex;
using test::ToHex;

std::string Upper(std::string hex) {
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Big-endian magnitude padded to the length of an order.
std::string Padded(const std::string& hex, size_t bytes) {
    std::string h = hex;
    while (h.size() > 2 * bytes && h[0] == '0') h.erase(0, 1);
    return std::string(2 * bytes - h.size(), '0') + h;
}

TKvECCurve CurveOfSection(const std::string& section) {
    if (section.rfind("P-256", 0) == 0) return eccP256;
    if (section.rfind("P-384", 0) == 0) return eccP384;
    if (section.rfind("P-521", 0) == 0) return eccP521;
    return eccUnknown;
}

int HashOfSection(const std::string& section) {
    const std::string hash = section.substr(section.find(',') + 1);
    if (hash == "SHA-1") return algSHA1;
    if (hash == "SHA-224") return algSHA224;
    if (hash == "SHA-256") return algSHA256;
    if (hash == "SHA-384") return algSHA384;
    return algSHA512;
}

ByteArray UncompressedPoint(TKvECCurve curve, const std::string& qx, const std::string& qy) {
    const size_t length = ECCurveInfo(curve)->FieldBytes;
    return FromHex("04" + Padded(qx, length) + Padded(qy, length));
}

struct Rfc6979Case {
    TKvECCurve Curve;
    const char* Message;
    int Hash;
    const char* K;
    const char* R;
    const char* S;
};

const char* kRfcKeys[] = {
    "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
    "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2ED"
    "F5",
    "00FAD06DAA62BA3B25D2FB40133DA757205DE67F5BB0018FEE8C86E1B68C7E75CAA896EB32F1F47C70855836A6D16F"
    "CC"
    "1466F6D8FBEC67DB89EC0C08B0E996B83538",
};

const Rfc6979Case kRfc6979[] = {
    {eccP256, "sample", algSHA1, "882905F1227FD620FBF2ABF21244F0BA83D0DC3A9103DBBEE43A1FB858109DB4",
     "61340C88C3AAEBEB4F6D667F672CA9759A6CCAA9FA8811313039EE4A35471D32",
     "6D7F147DAC089441BB2E2FE8F7A3FA264B9C475098FDCF6E00D7C996E1B8B7EB"},
    {eccP256, "sample", algSHA224,
     "103F90EE9DC52E5E7FB5132B7033C63066D194321491862059967C715985D473",
     "53B2FFF5D1752B2C689DF257C04C40A587FABABB3F6FC2702F1343AF7CA9AA3F",
     "B9AFB64FDC03DC1A131C7D2386D11E349F070AA432A4ACC918BEA988BF75C74C"},
    {eccP256, "sample", algSHA256,
     "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {eccP256, "sample", algSHA384,
     "09F634B188CEFD98E7EC88B1AA9852D734D0BC272F7D2A47DECC6EBEB375AAD4",
     "0EAFEA039B20E9B42309FB1D89E213057CBF973DC0CFC8F129EDDDC800EF7719",
     "4861F0491E6998B9455193E34E7B0D284DDD7149A74B95B9261F13ABDE940954"},
    {eccP256, "sample", algSHA512,
     "5FA81C63109BADB88C1F367B47DA606DA28CAD69AA22C4FE6AD7DF73A7173AA5",
     "8496A60B5E9B47C825488827E0495B0E3FA109EC4568FD3F8D1097678EB97F00",
     "2362AB1ADBE2B8ADF9CB9EDAB740EA6049C028114F2460F96554F61FAE3302FE"},
    {eccP256, "test", algSHA1, "8C9520267C55D6B980DF741E56B4ADEE114D84FBFA2E62137954164028632A2E",
     "0CBCC86FD6ABD1D99E703E1EC50069EE5C0B4BA4B9AC60E409E8EC5910D81A89",
     "01B9D7B73DFAA60D5651EC4591A0136F87653E0FD780C3B1BC872FFDEAE479B1"},
    {eccP256, "test", algSHA224, "669F4426F2688B8BE0DB3A6BD1989BDAEFFF84B649EEB84F3DD26080F667FAA7",
     "C37EDB6F0AE79D47C3C27E962FA269BB4F441770357E114EE511F662EC34A692",
     "C820053A05791E521FCAAD6042D40AEA1D6B1A540138558F47D0719800E18F2D"},
    {eccP256, "test", algSHA256, "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
     "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
    {eccP256, "test", algSHA384, "16AEFFA357260B04B1DD199693960740066C1A8F3E8EDD79070AA914D361B3B8",
     "83910E8B48BB0C74244EBDF7F07A1C5413D61472BD941EF3920E623FBCCEBEB6",
     "8DDBEC54CF8CD5874883841D712142A56A8D0F218F5003CB0296B6B509619F2C"},
    {eccP256, "test", algSHA512, "6915D11632ACA3C40D5D51C08DAF9C555933819548784480E93499000D9F0B7F",
     "461D93F31B6540894788FD206C07CFA0CC35F46FA3C91816FFF1040AD1581A04",
     "39AF9F15DE0DB8D97E72719C74820D304CE5226E32DEDAE67519E840D1194E55"},
    {eccP384, "sample", algSHA1,
     "4471EF7518BB2C7C20F62EAE1C387AD0C5E8E470995DB4ACF694466E6AB096630F29E5938D25106C3C340045A2DB0"
     "1A7",
     "EC748D839243D6FBEF4FC5C4859A7DFFD7F3ABDDF72014540C16D73309834FA37B9BA002899F6FDA3A4A9386790D4"
     "EB2",
     "A3BCFA947BEEF4732BF247AC17F71676CB31A847B9FF0CBC9C9ED4C1A5B3FACF26F49CA031D4857570CCB5CA4424A"
     "443"},
    {eccP384, "sample", algSHA224,
     "A4E4D2F0E729EB786B31FC20AD5D849E304450E0AE8E3E341134A5C1AFA03CAB8083EE4E3C45B06A5899EA56C51B5"
     "879",
     "42356E76B55A6D9B4631C865445DBE54E056D3B3431766D0509244793C3F9366450F76EE3DE43F5A125333A6BE060"
     "122",
     "9DA0C81787064021E78DF658F2FBB0B042BF304665DB721F077A4298B095E4834C082C03D83028EFBF93A3C23940C"
     "A8D"},
    {eccP384, "sample", algSHA256,
     "180AE9F9AEC5438A44BC159A1FCB277C7BE54FA20E7CF404B490650A8ACC414E375572342863C899F9F2EDF9747A9"
     "B60",
     "21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB"
     "2CD",
     "F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0"
     "AB0"},
    {eccP384, "sample", algSHA384,
     "94ED910D1A099DAD3254E9242AE85ABDE4BA15168EAF0CA87A555FD56D10FBCA2907E3E83BA95368623B8C4686915"
     "CF9",
     "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FAB"
     "E46",
     "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628"
     "AC8"},
    {eccP384, "sample", algSHA512,
     "92FC3C7183A883E24216D1141F1A8976C5B0DD797DFA597E3D7B32198BD35331A4E966532593A52980D0E3AAA5E10"
     "EC3",
     "ED0959D5880AB2D869AE7F6C2915C6D60F96507F9CB3E047C0046861DA4A799CFE30F35CC900056D7C99CD7882433"
     "709",
     "512C8CCEEE3890A84058CE1E22DBC2198F42323CE8ACA9135329F03C068E5112DC7CC3EF3446DEFCEB01A45C2667F"
     "DD5"},
    {eccP384, "test", algSHA1,
     "66CC2C8F4D303FC962E5FF6A27BD79F84EC812DDAE58CF5243B64A4AD8094D47EC3727F3A3C186C15054492E30698"
     "497",
     "4BC35D3A50EF4E30576F58CD96CE6BF638025EE624004A1F7789A8B8E43D0678ACD9D29876DAF46638645F7F404B1"
     "1C7",
     "D5A6326C494ED3FF614703878961C0FDE7B2C278F9A65FD8C4B7186201A2991695BA1C84541327E966FA7B50F7382"
     "282"},
    {eccP384, "test", algSHA224,
     "18FA39DB95AA5F561F30FA3591DC59C0FA3653A80DAFFA0B48D1A4C6DFCBFF6E3D33BE4DC5EB8886A8ECD093F2935"
     "726",
     "E8C9D0B6EA72A0E7837FEA1D14A1A9557F29FAA45D3E7EE888FC5BF954B5E62464A9A817C47FF78B8C11066B24080"
     "E72",
     "07041D4A7A0379AC7232FF72E6F77B6DDB8F09B16CCE0EC3286B2BD43FA8C6141C53EA5ABEF0D8231077A04540A96"
     "B66"},
    {eccP384, "test", algSHA256,
     "0CFAC37587532347DC3389FDC98286BBA8C73807285B184C83E62E26C401C0FAA48DD070BA79921A3457ABFF2D630"
     "AD7",
     "6D6DEFAC9AB64DABAFE36C6BF510352A4CC27001263638E5B16D9BB51D451559F918EEDAF2293BE5B475CC8F01886"
     "36B",
     "2D46F3BECBCC523D5F1A1256BF0C9B024D879BA9E838144C8BA6BAEB4B53B47D51AB373F9845C0514EEFB14024787"
     "265"},
    {eccP384, "test", algSHA384,
     "015EE46A5BF88773ED9123A5AB0807962D193719503C527B031B4C2D225092ADA71F4A459BC0DA98ADB95837DB831"
     "2EA",
     "8203B63D3C853E8D77227FB377BCF7B7B772E97892A80F36AB775D509D7A5FEB0542A7F0812998DA8F1DD3CA3CF02"
     "3DB",
     "DDD0760448D42D8A43AF45AF836FCE4DE8BE06B485E9B61B827C2F13173923E06A739F040649A667BF3B828246BAA"
     "5A5"},
    {eccP384, "test", algSHA512,
     "3780C4F67CB15518B6ACAE34C9F83568D2E12E47DEAB6C50A4E4EE5319D1E8CE0E2CC8A136036DC4B9C00E6888F66"
     "B6C",
     "A0D5D090C9980FAF3C2CE57B7AE951D31977DD11C775D314AF55F76C676447D06FB6495CD21B4B6E340FC236584FB"
     "277",
     "976984E59B4C77B0E8E4460DCA3D9F20E07B9BB1F63BEEFAF576F6B2E8B224634A2092CD3792E0159AD9CEE37659C"
     "736"},
    {eccP521, "sample", algSHA1,
     "0089C071B419E1C2820962321787258469511958E80582E95D8378E0C2CCDB3CB42BEDE42F50E3FA3C71F5A767242"
     "81D31D9C89F0F91FC1BE4918DB1C03A5838D0F9",
     "00343B6EC45728975EA5CBA6659BBB6062A5FF89EEA58BE3C80B619F322C87910FE092F7D45BB0F8EEE01ED3F20BA"
     "BEC079D202AE677B243AB40B5431D497C55D75D",
     "00E7B0E675A9B24413D448B8CC119D2BF7B2D2DF032741C096634D6D65D0DBE3D5694625FB9E8104D3B842C1B0E2D"
     "0B98BEA19341E8676AEF66AE4EBA3D5475D5D16"},
    {eccP521, "sample", algSHA224,
     "0121415EC2CD7726330A61F7F3FA5DE14BE9436019C4DB8CB4041F3B54CF31BE0493EE3F427FB906393D895A19C95"
     "23F3A1D54BB8702BD4AA9C99DAB2597B92113F3",
     "01776331CFCDF927D666E032E00CF776187BC9FDD8E69D0DABB4109FFE1B5E2A30715F4CC923A4A5E94D2503E9ACF"
     "ED92857B7F31D7152E0F8C00C15FF3D87E2ED2E",
     "0050CB5265417FE2320BBB5A122B8E1A32BD699089851128E360E620A30C7E17BA41A666AF126CE100E5799B153B6"
     "0528D5300D08489CA9178FB610A2006C254B41F"},
    {eccP521, "sample", algSHA256,
     "00EDF38AFCAAECAB4383358B34D67C9F2216C8382AAEA44A3DAD5FDC9C32575761793FEF24EB0FC276DFC4F6E3EC4"
     "76752F043CF01415387470BCBD8678ED2C7E1A0",
     "01511BB4D675114FE266FC4372B87682BAECC01D3CC62CF2303C92B3526012659D16876E25C7C1E57648F23B73564"
     "D67F61C6F14D527D54972810421E7D87589E1A7",
     "004A171143A83163D6DF460AAF61522695F207A58B95C0644D87E52AA1A347916E4F7A72930B1BC06DBE22CE3F582"
     "64AFD23704CBB63B29B931F7DE6C9D949A7ECFC"},
    {eccP521, "sample", algSHA384,
     "01546A108BC23A15D6F21872F7DED661FA8431DDBD922D0DCDB77CC878C8553FFAD064C95A920A750AC9137E52739"
     "0D2D92F153E66196966EA554D9ADFCB109C4211",
     "01EA842A0E17D2DE4F92C15315C63DDF72685C18195C2BB95E572B9C5136CA4B4B576AD712A52BE9730627D16054B"
     "A40CC0B8D3FF035B12AE75168397F5D50C67451",
     "01F21A3CEE066E1961025FB048BD5FE2B7924D0CD797BABE0A83B66F1E35EEAF5FDE143FA85DC394A7DEE76652339"
     "3784484BDF3E00114A1C857CDE1AA203DB65D61"},
    {eccP521, "sample", algSHA512,
     "01DAE2EA071F8110DC26882D4D5EAE0621A3256FC8847FB9022E2B7D28E6F10198B1574FDD03A9053C08A1854A168"
     "AA5A57470EC97DD5CE090124EF52A2F7ECBFFD3",
     "00C328FAFCBD79DD77850370C46325D987CB525569FB63C5D3BC53950E6D4C5F174E25A1EE9017B5D450606ADD152"
     "B534931D7D4E8455CC91F9B15BF05EC36E377FA",
     "00617CCE7CF5064806C467F678D3B4080D6F1CC50AF26CA209417308281B68AF282623EAA63E5B5C0723D8B8C37FF"
     "0777B1A20F8CCB1DCCC43997F1EE0E44DA4A67A"},
    {eccP521, "test", algSHA1,
     "00BB9F2BF4FE1038CCF4DABD7139A56F6FD8BB1386561BD3C6A4FC818B20DF5DDBA80795A947107A1AB9D12DAA615"
     "B1ADE4F7A9DC05E8E6311150F47F5C57CE8B222",
     "013BAD9F29ABE20DE37EBEB823C252CA0F63361284015A3BF430A46AAA80B87B0693F0694BD88AFE4E661FC33B094"
     "CD3B7963BED5A727ED8BD6A3A202ABE009D0367",
     "01E9BB81FF7944CA409AD138DBBEE228E1AFCC0C890FC78EC8604639CB0DBDC90F717A99EAD9D272855D00162EE95"
     "27567DD6A92CBD629805C0445282BBC916797FF"},
    {eccP521, "test", algSHA224,
     "0040D09FCF3C8A5F62CF4FB223CBBB2B9937F6B0577C27020A99602C25A01136987E452988781484EDBBCF1C47E55"
     "4E7FC901BC3085E5206D9F619CFF07E73D6F706",
     "01C7ED902E123E6815546065A2C4AF977B22AA8EADDB68B2C1110E7EA44D42086BFE4A34B67DDC0E17E96536E3582"
     "19B23A706C6A6E16BA77B65E1C595D43CAE17FB",
     "0177336676304FCB343CE028B38E7B4FBA76C1C1B277DA18CAD2A8478B2A9A9F5BEC0F3BA04F35DB3E4263569EC6A"
     "ADE8C92746E4C82F8299AE1B8F1739F8FD519A4"},
    {eccP521, "test", algSHA256,
     "001DE74955EFAABC4C4F17F8E84D881D1310B5392D7700275F82F145C61E843841AF09035BF7A6210F5A431A6A9E8"
     "1C9323354A9E69135D44EBD2FCAA7731B909258",
     "000E871C4A14F993C6C7369501900C4BC1E9C7B0B4BA44E04868B30B41D8071042EB28C4C250411D0CE08CD197E41"
     "88EA4876F279F90B3D8D74A3C76E6F1E4656AA8",
     "00CD52DBAA33B063C3A6CD8058A1FB0A46A4754B034FCC644766CA14DA8CA5CA9FDE00E88C1AD60CCBA7590252990"
     "79D7A427EC3CC5B619BFBC828E7769BCD694E86"},
    {eccP521, "test", algSHA384,
     "01F1FC4A349A7DA9A9E116BFDD055DC08E78252FF8E23AC276AC88B1770AE0B5DCEB1ED14A4916B769A523CE1E90B"
     "A22846AF11DF8B300C38818F713DADD85DE0C88",
     "014BEE21A18B6D8B3C93FAB08D43E739707953244FDBE924FA926D76669E7AC8C89DF62ED8975C2D8397A65A49DCC"
     "09F6B0AC62272741924D479354D74FF6075578C",
     "0133330865C067A0EAF72362A65E2D7BC4E461E8C8995C3B6226A21BD1AA78F0ED94FE536A0DCA35534F0CD1510C4"
     "1525D163FE9D74D134881E35141ED5E8E95B979"},
    {eccP521, "test", algSHA512,
     "016200813020EC986863BEDFC1B121F605C1215645018AEA1A7B215A564DE9EB1B38A67AA1128B80CE391C4FB7118"
     "7654AAA3431027BFC7F395766CA988C964DC56D",
     "013E99020ABF5CEE7525D16B69B229652AB6BDF2AFFCAEF38773B4B7D08725F10CDB93482FDCC54EDCEE91ECA4166"
     "B2A7C6265EF0CE2BD7051B7CEF945BABD47EE6D",
     "01FBD0013C674AA79CB39849527916CE301C66EA7CE8B80682786AD60F98F7E78A19CA69EFF5C57400E3B3A0AD66C"
     "E0978214D13BAF4E9AC60752F7B155E2DE4DCE3"},
};

TEST(Ecdsa, Rfc6979NoncesAndSignatures) {
    for (const auto& c : kRfc6979) {
        SCOPED_TRACE(std::string(ECCurveInfo(c.Curve)->Name) + " " + c.Message + " " +
                     std::to_string(c.Hash));
        const ByteArray d = FromHex(kRfcKeys[c.Curve - eccP256]);
        const std::string message = c.Message;
        const ByteArray digest = TQoHashFunction::Hash(c.Hash, message.data(), message.size());
        const TKvECCurveInfo& info = *ECCurveInfo(c.Curve);
        TQoRFC6979NonceGenerator nonces(RFC6979HmacFor(c.Hash, digest.size()),
                                        ECCurveOrder(c.Curve), info.OrderBits, d, digest);
        EXPECT_EQ(Upper(ToHex(nonces.Next().View())), c.K);
        ByteArray signature, r, s;
        ASSERT_EQ(EcdsaSignDigest(c.Curve, d, digest, c.Hash, {}, signature), 0);
        ASSERT_EQ(EcdsaDecodeSignature(signature, r, s), 0);
        EXPECT_EQ(Padded(Upper(ToHex(r)), info.OrderBytes), c.R);
        EXPECT_EQ(Padded(Upper(ToHex(s)), info.OrderBytes), c.S);
        ByteArray q;
        ASSERT_EQ(ECPublicFromPrivate(c.Curve, d, q), 0);
        EXPECT_EQ(EcdsaVerifyDigest(c.Curve, q, digest, signature), 0);
    }
}

// NIST's signature generation: the given nonce k must give the given r and s, and the
// signature must verify.
TEST(Ecdsa, NistSignatureGenerationWithGivenNonces) {
    const auto records =
        test::ReadNistRecords(test::CryptographyVectors("asymmetric/ECDSA/FIPS_186-3/SigGen.txt"));
    int checked = 0;
    for (const auto& rec : records) {
        const TKvECCurve curve = CurveOfSection(rec.Section);
        if (curve == eccUnknown || !rec.Has("k")) continue;
        SCOPED_TRACE(rec.Section + " d=" + rec["d"]);
        const size_t length = ECCurveInfo(curve)->OrderBytes;
        const ByteArray msg = FromHex(rec["Msg"]);
        const ByteArray digest = TQoHashFunction::Hash(HashOfSection(rec.Section), msg);
        ByteArray r, s;
        const ByteArray d = FromHex(Padded(rec["d"], length)),
                        k = FromHex(Padded(rec["k"], length));
        ASSERT_EQ(ECDSASignWithNonce(curve, d, digest, k, r, s), 0);
        EXPECT_EQ(ToHex(r), Padded(rec["R"], length));
        EXPECT_EQ(ToHex(s), Padded(rec["S"], length));
        EXPECT_EQ(EcdsaVerifyDigest(curve, UncompressedPoint(curve, rec["Qx"], rec["Qy"]), digest,
                                    EcdsaEncodeSignature(r, s)),
                  0);
        ++checked;
    }
    EXPECT_EQ(checked, 3 * 5 * 15);
}

// NIST's signature verification: the valid ones pass, and each changed message, r, s or key
// fails (a changed key may also be refused as a point that is not on the curve).
TEST(Ecdsa, NistSignatureVerification) {
    const auto records =
        test::ReadNistRecords(test::CryptographyVectors("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp"));
    int valid = 0, invalid = 0;
    for (const auto& rec : records) {
        const TKvECCurve curve = CurveOfSection(rec.Section);
        if (curve == eccUnknown || !rec.Has("Result")) continue;
        SCOPED_TRACE(rec.Section + " " + rec["Result"] + " R=" + rec["R"]);
        const ByteArray msg = FromHex(rec["Msg"]);
        const ByteArray digest = TQoHashFunction::Hash(HashOfSection(rec.Section), msg);
        const size_t length = ECCurveInfo(curve)->OrderBytes;
        const ByteArray signature = EcdsaEncodeSignature(FromHex(Padded(rec["R"], length)),
                                                         FromHex(Padded(rec["S"], length)));
        const int result = EcdsaVerifyDigest(curve, UncompressedPoint(curve, rec["Qx"], rec["Qy"]),
                                             digest, signature);
        if (rec["Result"][0] == 'P') {
            EXPECT_EQ(result, 0);
            ++valid;
        } else {
            const bool keyChanged = rec["Result"].find("Q changed") != std::string::npos;
            if (keyChanged) {
                EXPECT_TRUE(result == ECC_ERROR_SIGNATURE_MISMATCH ||
                            result == ECC_ERROR_POINT_NOT_ON_CURVE)
                    << result;
            } else {
                EXPECT_EQ(result, ECC_ERROR_SIGNATURE_MISMATCH);
            }
            ++invalid;
        }
    }
    EXPECT_EQ(valid, 3 * 5 * 3);
    EXPECT_EQ(invalid, 3 * 5 * 12);
}

// NIST's public key validation: coordinates out of range and points off the curve are refused.
TEST(Ecdsa, NistPublicKeyValidation) {
    const auto records =
        test::ReadNistRecords(test::CryptographyVectors("asymmetric/ECDSA/FIPS_186-3/PKV.rsp"));
    int checked = 0;
    for (const auto& rec : records) {
        const TKvECCurve curve = CurveOfSection(rec.Section);
        if (curve == eccUnknown || !rec.Has("Result")) continue;
        SCOPED_TRACE(rec.Section + " " + rec["Qx"] + " " + rec["Result"]);
        const size_t length = ECCurveInfo(curve)->FieldBytes;
        ByteArray point;
        int result = ECC_ERROR_POINT_NOT_ON_CURVE;  // a coordinate longer than the field
        if (rec["Qx"].size() <= 2 * length && rec["Qy"].size() <= 2 * length)
            result = ECDecodePoint(curve, UncompressedPoint(curve, rec["Qx"], rec["Qy"]), point);
        EXPECT_EQ(result == 0, rec["Result"][0] == 'P') << result;
        if (rec["Result"][0] != 'P') {
            EXPECT_EQ(result, ECC_ERROR_POINT_NOT_ON_CURVE);
        }
        ++checked;
    }
    EXPECT_EQ(checked, 3 * 12);
}

// Compressed points decompress to the published coordinates and compress back.
TEST(Ecdsa, CompressedPointsDecompress) {
    const auto records =
        test::ReadNistRecords(test::CryptographyVectors("asymmetric/EC/compressed_points.txt"));
    int checked = 0;
    for (const auto& rec : records) {
        if (!rec.Has("CURVE") || rec["CURVE"] != "SECP256R1") continue;
        ByteArray point;
        ASSERT_EQ(ECDecodePoint(eccP256, FromHex(rec["POINT"]), point), 0);
        EXPECT_EQ(ToHex(point), "04" + Padded(rec["X"], 32) + Padded(rec["Y"], 32));
        EXPECT_EQ(ToHex(ECCompressPoint(eccP256, point)), rec["POINT"]);
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

// Every refusal names its reason; a signature that verifies is changed one piece at a time.
TEST(Ecdsa, RefusalsCarryTheirOwnCodes) {
    const TKvECCurve curve = eccP256;
    const ByteArray d = FromHex(kRfcKeys[0]);
    const ByteArray digest = TQoHashFunction::Hash(algSHA256, "sample", 6);
    ByteArray q, signature, r, s;
    ASSERT_EQ(ECPublicFromPrivate(curve, d, q), 0);
    ASSERT_EQ(EcdsaSignDigest(curve, d, digest, algSHA256, {}, signature), 0);
    ASSERT_EQ(EcdsaDecodeSignature(signature, r, s), 0);
    const ByteArray n = ECCurveOrder(curve);
    ByteArray offCurve = q;
    offCurve.back() ^= 1;
    ByteArray xTooLarge = q;
    std::fill(xTooLarge.begin() + 1, xTooLarge.begin() + 33, 0xFF);
    ByteArray otherDigest = digest;
    otherDigest[0] ^= 0x80;
    auto der = [](const std::string& hex) { return FromHex(hex); };
    const std::string rHex = ToHex(r), sHex = ToHex(s);
    const std::string rInt = (r[0] & 0x80 ? "022100" : "0220") + rHex;
    const std::string sInt = (s[0] & 0x80 ? "022100" : "0220") + sHex;
    auto seq = [](const std::string& body) {
        return "30" + ToHex(ByteArray{static_cast<uint8_t>(body.size() / 2)}) + body;
    };
    struct Case {
        const char* Name;
        ByteArray Point;
        ByteArray Digest;
        ByteArray Signature;
        int Expected;
    } cases[] = {
        {"valid", q, digest, signature, 0},
        {"compressed key", ECCompressPoint(curve, q), digest, signature, 0},
        {"other digest", q, otherDigest, signature, ECC_ERROR_SIGNATURE_MISMATCH},
        {"r and s swapped", q, digest, EcdsaEncodeSignature(s, r), ECC_ERROR_SIGNATURE_MISMATCH},
        {"r = 0", q, digest, EcdsaEncodeSignature({}, s), ECC_ERROR_SIGNATURE_OUT_OF_RANGE},
        {"s = 0", q, digest, EcdsaEncodeSignature(r, {}), ECC_ERROR_SIGNATURE_OUT_OF_RANGE},
        {"r = n", q, digest, EcdsaEncodeSignature(n, s), ECC_ERROR_SIGNATURE_OUT_OF_RANGE},
        {"s = n", q, digest, EcdsaEncodeSignature(r, n), ECC_ERROR_SIGNATURE_OUT_OF_RANGE},
        {"r longer than n", q, digest, EcdsaEncodeSignature(JoinBytes(ByteArray{1}, r), s),
         ECC_ERROR_SIGNATURE_OUT_OF_RANGE},
        {"point at infinity", ByteArray{0x00}, digest, signature, ECC_ERROR_POINT_AT_INFINITY},
        {"point off the curve", offCurve, digest, signature, ECC_ERROR_POINT_NOT_ON_CURVE},
        {"x not below p", xTooLarge, digest, signature, ECC_ERROR_POINT_NOT_ON_CURVE},
        {"hybrid point form", JoinBytes(ByteArray{0x06}, ByteView(q).subspan(1)), digest, signature,
         ECC_ERROR_INVALID_POINT_ENCODING},
        {"point of P-384 length", ByteArray(97, 0x04), digest, signature,
         ECC_ERROR_INVALID_POINT_ENCODING},
        {"negative r", q, digest, der(seq("0201FF" + sInt)), ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"r with a needless zero", q, digest, der(seq("022100" + rHex.substr(0, 64) + sInt)),
         r[0] & 0x80 ? 0 : ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"empty r", q, digest, der(seq("0200" + sInt)), ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"trailing byte", q, digest, JoinBytes(signature, ByteArray{0}),
         ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"third INTEGER", q, digest, der(seq(rInt + sInt + "020101")),
         ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"long-form length", q, digest, der("3081" + seq(rInt + sInt).substr(2)),
         ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"SET instead of SEQUENCE", q, digest, der("31" + seq(rInt + sInt).substr(2)),
         ECC_ERROR_INVALID_SIGNATURE_ENCODING},
        {"empty signature", q, digest, ByteArray{}, ECC_ERROR_INVALID_SIGNATURE_ENCODING},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EcdsaVerifyDigest(curve, c.Point, c.Digest, c.Signature), c.Expected) << c.Name;
    EXPECT_EQ(EcdsaVerifyDigest(eccUnknown, q, digest, signature), ECC_ERROR_UNSUPPORTED_CURVE);
    // A P-256 key read as a P-384 one is not a point of that curve.
    EXPECT_EQ(EcdsaVerifyDigest(eccP384, q, digest, signature), ECC_ERROR_INVALID_POINT_ENCODING);

    // Private keys and nonces outside [1, n-1].
    ByteArray sig2, r2, s2;
    EXPECT_EQ(EcdsaSignDigest(curve, ByteArray{0}, digest, algSHA256, {}, sig2),
              ECC_ERROR_INVALID_PRIVATE_KEY);
    EXPECT_EQ(EcdsaSignDigest(curve, n, digest, algSHA256, {}, sig2),
              ECC_ERROR_INVALID_PRIVATE_KEY);
    EXPECT_EQ(ECDSASignWithNonce(curve, d, digest, n, r2, s2), ECC_ERROR_INVALID_NONCE);
    EXPECT_EQ(ECDSASignWithNonce(curve, d, digest, ByteArray{0}, r2, s2), ECC_ERROR_INVALID_NONCE);
}

// A length written longer than it needs to be (a long form where the short one fits, or leading
// zero octets in a long form) is not DER, on the SEQUENCE and on each INTEGER, for every curve:
// P-521 signatures need the long form and are refused with a zero octet in front of it.
TEST(Ecdsa, LongerLengthFormsAreRefusedOnEveryCurve) {
    // The element at the start of der with its length written with `zeros` more octets than
    // the shortest form (in the long form, even where the short form fits).
    const auto lengthened = [](ByteView der, size_t zeros) {
        size_t length = der[1], header = 2;
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | der[2 + i];
            header = 2 + count;
        }
        ByteArray octets;
        for (size_t n = length; n > 0; n >>= 8) octets.insert(octets.begin(), uint8_t(n));
        if (length < 0x80 && zeros == 0) return ByteArray(der.begin(), der.end());
        octets.insert(octets.begin(), length < 0x80 ? zeros - 1 : zeros, 0x00);
        ByteArray out{der[0], static_cast<uint8_t>(0x80 | octets.size())};
        out.insert(out.end(), octets.begin(), octets.end());
        out.insert(out.end(), der.begin() + static_cast<ptrdiff_t>(header), der.end());
        return out;
    };
    for (TKvECCurve curve : {eccP256, eccP384, eccP521}) {
        SCOPED_TRACE(curve);
        const ByteArray d = FromHex(kRfcKeys[curve - eccP256]);
        const ByteArray digest = TQoHashFunction::Hash(algSHA256, "sample", 6);
        ByteArray q, signature, r, s;
        ASSERT_EQ(ECPublicFromPrivate(curve, d, q), 0);
        ASSERT_EQ(EcdsaSignDigest(curve, d, digest, algSHA256, {}, signature), 0);
        ASSERT_EQ(EcdsaVerifyDigest(curve, q, digest, signature), 0);
        ASSERT_EQ(EcdsaDecodeSignature(signature, r, s), 0);
        const auto integer = [](const ByteArray& magnitude) {
            return DerBuild([&](auto& w) { w.AddUnsignedInteger(magnitude); });
        };
        const ByteArray rInt = integer(r), sInt = integer(s);
        for (size_t zeros = 1; zeros <= 3; ++zeros) {
            SCOPED_TRACE(zeros);
            EXPECT_EQ(EcdsaVerifyDigest(curve, q, digest, lengthened(signature, zeros)),
                      ECC_ERROR_INVALID_SIGNATURE_ENCODING);
            // Each INTEGER lengthened inside a SEQUENCE of the right length.
            for (const ByteArray& body : {JoinBytes(lengthened(rInt, zeros), sInt),
                                          JoinBytes(rInt, lengthened(sInt, zeros))}) {
                const ByteArray sequence = DerBuild([&](auto& w) {
                    w.AddConstructed(asn1tag::Sequence, [&](auto& c) { c.AddRaw(body); });
                });
                EXPECT_EQ(EcdsaVerifyDigest(curve, q, digest, sequence),
                          ECC_ERROR_INVALID_SIGNATURE_ENCODING);
            }
        }
        ByteArray ri, si;
        EXPECT_EQ(EcdsaDecodeSignature(lengthened(signature, 1), ri, si),
                  ECC_ERROR_INVALID_SIGNATURE_ENCODING);
    }
}

// Hedged nonces: each signature differs from the deterministic one and from the others, and all
// verify.
TEST(Ecdsa, HedgedSignaturesVaryAndVerify) {
    for (TKvECCurve curve : {eccP256, eccP384, eccP521}) {
        const ByteArray d = FromHex(kRfcKeys[curve - eccP256]);
        const ByteArray digest = TQoHashFunction::Hash(algSHA384, "test", 4);
        ByteArray q, plain, hedged1, hedged2;
        ASSERT_EQ(ECPublicFromPrivate(curve, d, q), 0);
        ASSERT_EQ(EcdsaSignDigest(curve, d, digest, algSHA384, {}, plain), 0);
        ASSERT_EQ(EcdsaSignDigest(curve, d, digest, algSHA384, ByteArray(32, 1), hedged1), 0);
        ASSERT_EQ(EcdsaSignDigest(curve, d, digest, algSHA384, ByteArray(32, 2), hedged2), 0);
        EXPECT_NE(plain, hedged1);
        EXPECT_NE(hedged1, hedged2);
        for (const auto& sig : {plain, hedged1, hedged2})
            EXPECT_EQ(EcdsaVerifyDigest(curve, q, digest, sig), 0);
    }
}

}  // namespace
}  // namespace tessary
