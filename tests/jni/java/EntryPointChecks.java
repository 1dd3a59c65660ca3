import com.stream.Korven;
import com.stream.NewAllStreamParser;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyFactory;
import java.security.interfaces.RSAPrivateCrtKey;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.X509EncodedKeySpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * The entry points of the client settings, registration, tree edits, system messages, LAN
 * search and utilities: offline (utilities, wrong input) and against the account simulator.
 * The data classes are the application's; these nested ones declare the fields the rows name.
 */
final class EntryPointChecks {
    private EntryPointChecks() {
    }

    public static final class TVendor {
        public int dwVendorId;
        public String sVendorName;
    }

    public static final class TSearchDev {
        public int iMsgVerNo;
        public int dwVendorId;
        public String sDevModel;
        public String sQXDevModel;
        public String sDevName;
        public String sDevId;
        public String sDevUserName;
        public boolean bIfSetPwd;
        public String sCloudServerAddr;
        public int usCloudServerPort;
        public String sDevIpaddr;
        public int iDevPort;
        public int usChNum;
        public int iDevNtsUdpPort;
        public int iProtocolVer;
        public int iEmpowerMode;
        public String sEmpowerCode;
        public int iDevIdType;
        public boolean bIfAllowSetIpaddr;
        public boolean bIfEnableDhcp;
        public boolean bIfStateValid;
        public int connectState;
        public int iSrvConnResult;
        public String sCustomFlag;
        public int iAdapterNum;
    }

    public static final class TSysMsg {
        public String sMsgId;
        public String sMsgTime;
        public String sMsgTitle;
        public String sMsgContent;
    }

    public static final class TNewVerInfo {
        public String sNewVerNo;
        public int iUpRequire;
        public String sFileName;
        public int iFileSize;
        public String sUpPromptMsg;
        public String sUpDownLinkAddr;
    }

    public static final class TDevNodeInfo {
        public String sDevId;
        public int iVendorId;
        public int iConnMode;
        public String sDevIp;
        public int iDevPort;
        public String sDevUserName;
        public String sDevUserPwd;
        public int iDevChNo;
        public int iDevStreamNo;
    }

    public static final class TCustomConfig {
        public String sParamName;
        public String sParamValue;
    }

    public static final class TCustomVendor {
        public int iVendorId;
        public String sVendorName;
        public int iProVendorId;
    }

    public static final class TDemoDev {
        public String sDevName;
        public String sShareName;
        public String sCameraId;
        public int iVendorId;
        public int iConnMode;
        public String sConnParam;
        public String sPicLink;
    }

    // ---- Offline ---------------------------------------------------------------------------------

    static void offline(Korven k, Path src) throws Exception {
        strOffset(k);
        yuvDeal(k);
        qrcode(k, src);
        keys(k);
        vendors(k);
        wrongInput(k);
        NewAllStreamParser p = new NewAllStreamParser();
        KorvenHarness.checkEq("CLTGetLogRecord", 0, p.CLTGetLogRecord());
        KorvenHarness.checkEq("SetClientCode", 0, k.SetClientCode("client-code"));
        com.stream.TFileOrder o = new com.stream.TFileOrder();
        byte[] copy = p.TestAllocArray(o);
        byte[] nines = new byte[1024];
        Arrays.fill(nines, (byte) 9);
        KorvenHarness.check("TestAllocArray fills the order", o.iOrderId == 222 && o.iRequId == 333
                && o.sFileName != null && !o.sFileName.isEmpty() && Arrays.equals(nines, o.baOrderData));
        KorvenHarness.check("TestAllocArray returns the same bytes", Arrays.equals(nines, copy));
    }

    /**
     * Each row of the binding's field table names a field that the data class declares with the
     * row's signature. The node class is the one declaring the one-byte fields as bytes.
     */
    static void fieldRows() {
        String[] rows = com.stream.KorvenTestHooks.fieldTable();
        KorvenHarness.check("the field table is there", rows != null && rows.length > 0);
        for (String row : rows) {
            String[] p = row.split(" ");
            String cls = p[0].equals("TFileListNode") ? "TFileListNodeByte" : p[0];
            Class<?> c = null;
            for (String name : new String[] {"com.stream." + cls, "EntryPointChecks$" + cls, "CameraChecks$" + cls, "AlarmChecks$" + cls, "com.Player.Source." + cls}) {
                try {
                    c = Class.forName(name);
                    break;
                } catch (ClassNotFoundException e) {
                    // the next place
                }
            }
            String sig = null;
            try {
                sig = signature(c == null ? null : c.getField(p[1]).getType());
            } catch (NoSuchFieldException e) {
                sig = null;
            }
            KorvenHarness.check("field row " + row + " (the class has " + sig + ")", p[2].equals(sig));
        }
    }

    /**
     * The exported names of the native methods of the three classes, found by reflection on the
     * loaded classes, each checked to be defined in the library: the short name, or the long one
     * (with the mangled argument signature) where only that is there, as the JVM looks them up.
     */
    static List<String> boundNatives() {
        List<String> out = new ArrayList<>();
        Class<?>[] classes = {Korven.class, NewAllStreamParser.class, com.stream.FileDownloadParser.class};
        for (Class<?> c : classes) {
            for (java.lang.reflect.Method m : c.getDeclaredMethods()) {
                if (!java.lang.reflect.Modifier.isNative(m.getModifiers())) {
                    continue;
                }
                String shortName = "Java_" + mangle(c.getName().replace('.', '/')) + "_" + mangle(m.getName());
                StringBuilder args = new StringBuilder();
                for (Class<?> p : m.getParameterTypes()) {
                    args.append(signature(p));
                }
                String longName = shortName + "__" + mangle(args.toString());
                boolean[] bound = com.stream.KorvenTestHooks.bound(new String[] {shortName, longName});
                KorvenHarness.check("native " + c.getSimpleName() + "." + m.getName() + args + " is bound",
                        bound != null && (bound[0] || bound[1]));
                out.add(bound != null && !bound[0] && bound[1] ? longName : shortName);
            }
        }
        KorvenHarness.check("the classes declare native methods", out.size() > 0);
        return out;
    }

    /** A class, method or signature text in the JNI's escaped form. */
    static String mangle(String s) {
        StringBuilder b = new StringBuilder();
        for (char ch : s.toCharArray()) {
            if (ch == '/') {
                b.append('_');
            } else if (ch == '_') {
                b.append("_1");
            } else if (ch == ';') {
                b.append("_2");
            } else if (ch == '[') {
                b.append("_3");
            } else if (ch < 128 && Character.isLetterOrDigit(ch)) {
                b.append(ch);
            } else {
                b.append(String.format("_0%04x", (int) ch));
            }
        }
        return b.toString();
    }

    static String signature(Class<?> t) {
        if (t == null) {
            return null;
        }
        if (t == int.class) {
            return "I";
        }
        if (t == boolean.class) {
            return "Z";
        }
        if (t == byte.class) {
            return "B";
        }
        if (t == long.class) {
            return "J";
        }
        if (t == short.class) {
            return "S";
        }
        if (t == char.class) {
            return "C";
        }
        if (t == float.class) {
            return "F";
        }
        if (t == double.class) {
            return "D";
        }
        if (t.isArray()) {
            return "[" + signature(t.getComponentType());
        }
        return "L" + t.getName().replace('.', '/') + ";";
    }

    static void strOffset(Korven k) {
        Object[][] rows = {
            {"Z9", 1, "A0"},
            {"A-B", 1, "B-B"},   // the shift stops at '-'
            {"0", -1, "9"},      // the non-negative remainder
            {"AZ09", 27, "BA76"},  // 27 is 1 for letters, 7 for digits
            {"MZ", -27, "LY"},
            {"", 5, ""},
            {"ab", 1, "ab"},     // lower case stops at once
        };
        for (Object[] r : rows) {
            String got = k.StrOffset((String) r[0], (Integer) r[1]);
            KorvenHarness.check("StrOffset(" + r[0] + ", " + r[1] + ") = " + got, r[2].equals(got));
        }
        KorvenHarness.check("StrOffset(null) is null", k.StrOffset(null, 1) == null);
    }

    static void yuvDeal(Korven k) {
        // A 4 x 2 frame: 8 luma bytes, 2 + 2 chroma bytes, 12 in all.
        byte[] frame = new byte[12];
        for (int i = 0; i < frame.length; i++) {
            frame[i] = (byte) (i + 1);
        }
        byte[] y = new byte[8];
        byte[] u = new byte[2];
        byte[] v = new byte[2];
        KorvenHarness.checkEq("YuvDeal 4x2", 0, k.YuvDeal(frame, 4, 2, y, u, v));
        KorvenHarness.check("YuvDeal planes", Arrays.equals(y, new byte[] {1, 2, 3, 4, 5, 6, 7, 8})
                && Arrays.equals(u, new byte[] {9, 10}) && Arrays.equals(v, new byte[] {11, 12}));
        // Each row breaks one bound; nothing may be written.
        Object[][] rows = {
            {"width 0", 12, 0, 2, 8, 2, 2},
            {"height -1", 12, 4, -1, 8, 2, 2},
            {"frame one short", 11, 4, 2, 8, 2, 2},
            {"y one short", 12, 4, 2, 7, 2, 2},
            {"u one short", 12, 4, 2, 8, 1, 2},
            {"v one short", 12, 4, 2, 8, 2, 1},
            {"w*h beyond 32 bits", 12, 65536, 65536, 8, 2, 2},
            {"w*h*5/4 beyond 32 bits", 12, 46341, 46341, 8, 2, 2},
            {"null frame", -1, 4, 2, 8, 2, 2},
            {"null v", 12, 4, 2, 8, 2, -1},
        };
        for (Object[] r : rows) {
            byte[] f = (Integer) r[1] < 0 ? null : new byte[(Integer) r[1]];
            byte[] yy = new byte[(Integer) r[4]];
            byte[] uu = new byte[(Integer) r[5]];
            byte[] vv = (Integer) r[6] < 0 ? null : new byte[(Integer) r[6]];
            if (f != null) {
                Arrays.fill(f, (byte) 5);
            }
            int got = k.YuvDeal(f, (Integer) r[2], (Integer) r[3], yy, uu, vv);
            boolean untouched = Arrays.equals(yy, new byte[yy.length]) && Arrays.equals(uu, new byte[uu.length])
                    && (vv == null || Arrays.equals(vv, new byte[vv.length]));
            KorvenHarness.check("YuvDeal " + r[0] + ": -1 and nothing copied (got " + got + ")", got == -1 && untouched);
        }
    }

    static String keyValue(Path src, String name) throws Exception {
        for (String line : Files.readAllLines(src.resolve("net/keys/java_keys.txt"))) {
            if (line.startsWith(name + "=")) {
                return line.substring(name.length() + 1);
            }
        }
        throw new IllegalStateException("no " + name);
    }

    static void qrcode(Korven k, Path src) throws Exception {
        byte[] key = new BigInteger("1" + keyValue(src, "qrcode_key"), 16).toByteArray();
        key = Arrays.copyOfRange(key, key.length - 8, key.length);
        Cipher c = Cipher.getInstance("Blowfish/ECB/NoPadding");
        c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "Blowfish"));
        String[] texts = {"DEV1234567", "\u8bbe\u5907-QR", "exactly16bytes!!"};
        for (String t : texts) {
            byte[] plain = t.getBytes(StandardCharsets.UTF_8);
            byte[] padded = Arrays.copyOf(plain, (plain.length + 7) / 8 * 8);
            String hex = String.format("%0" + padded.length * 2 + "X", new BigInteger(1, c.doFinal(padded)));
            String got = k.GetQrcodeInfo(hex);
            KorvenHarness.check("GetQrcodeInfo decrypts " + t + " (got " + got + ")", t.equals(got));
            KorvenHarness.check("GetQrcodeInfo: lower-case hex is not the form",
                    k.GetQrcodeInfo(hex.toLowerCase()) == null || hex.equals(hex.toLowerCase()));
        }
        String[] bad = {"", "0123456789ABCDE", "0123456789ABCDEG", "0123456789ABCDEF01"};
        for (String b : bad) {
            KorvenHarness.check("GetQrcodeInfo(" + b + ") is null", k.GetQrcodeInfo(b) == null);
        }
        KorvenHarness.check("GetQrcodeInfo(null) is null", k.GetQrcodeInfo(null) == null);
    }

    static void keys(Korven k) throws Exception {
        String[] got = {k.GetLocalDataRsaPublicKey(), k.GetLocalDataRsaPrivateKey(), k.GetNetDataRsaPublicKey(),
            k.GetRsaPublicKey()};
        int[] lengths = {228, 890, 225, 219};
        String[] seps = {"-1-", "-1-", "-1-", "\n"};
        KeyFactory f = KeyFactory.getInstance("RSA");
        Object[] decoded = new Object[4];
        for (int i = 0; i < 4; i++) {
            KorvenHarness.checkEq("key " + (i + 1) + " length", lengths[i], got[i] == null ? -1 : got[i].length());
            String[] pieces = got[i].split(java.util.regex.Pattern.quote(seps[i]));
            boolean cut = true;
            for (int j = 0; j < pieces.length; j++) {
                cut &= j == pieces.length - 1 ? pieces[j].length() <= 64 : pieces[j].length() == 64;
            }
            KorvenHarness.check("key " + (i + 1) + " in pieces of 64", cut);
            byte[] der = Base64.getDecoder().decode(String.join("", pieces));
            decoded[i] = i == 1 ? f.generatePrivate(new PKCS8EncodedKeySpec(der))
                    : f.generatePublic(new X509EncodedKeySpec(der));
            int bits = i == 1 ? ((RSAPrivateCrtKey) decoded[i]).getModulus().bitLength()
                    : ((RSAPublicKey) decoded[i]).getModulus().bitLength();
            KorvenHarness.checkEq("key " + (i + 1) + " is 1024 bits", 1024, bits);
        }
        RSAPublicKey pub = (RSAPublicKey) decoded[0];
        RSAPrivateCrtKey priv = (RSAPrivateCrtKey) decoded[1];
        KorvenHarness.check("key 1 is the public half of key 2", pub.getModulus().equals(priv.getModulus())
                && pub.getPublicExponent().equals(priv.getPublicExponent()));
    }

    static void vendors(Korven k) {
        KorvenHarness.checkEq("CLTGetQueryMnVendor", 8, k.CLTGetQueryMnVendor());
        int[] ids = {1004, 1009, 2020, 2050, 2060, 2150, 2160, 2170};
        for (int i = 0; i < ids.length; i++) {
            TVendor v = new TVendor();
            KorvenHarness.check("CLTGetMnVendor(" + i + ")", k.CLTGetMnVendor(i, v) == v && v.dwVendorId == ids[i]
                    && v.sVendorName != null && !v.sVendorName.isEmpty());
        }
    }

    /**
     * Wrong input answered before the library is called: null handles, null objects and texts,
     * short arrays, lengths beyond their array, indexes -1 and = count. A handle of 1 is not a
     * valid object: a row that reached the library with it would crash the JVM, so each such row
     * proves its guard.
     */
    static void wrongInput(Korven k) {
        byte[] four = new byte[4];
        long[][] rows = {
            {0, k.SetIfUdpTransConn(0, true)},
            {0, k.SetDevP2pConnTimeout(0, 5)},
            {0, k.SetPrivateTrans(0, true, 1)},
            {0, k.RTSSetPlayTimeout(0, 5)},
            {0, k.CLTTraceDevLogInfo(0, "AA-BB-CC-DD-EE-FF")},
            {0, k.RTSSendTransDataToDevice(0, "d", 1, four, 4)},
            {0, k.RTSSendTransDataToDevice(1, "d", 1, four, 5)},
            {0, k.RTSSendTransDataToDevice(1, "d", 1, four, -1)},
            {0, k.RTSSendTransDataToDevice(1, "d", 1, null, 1)},
            {-1, k.CLTRequestSendSecurityCode(0, "123")},
            {-1, k.CLTRegisterBySecurityCode(0, "u", "p", "c", 1, "e")},
            {-1, k.CLTRegisterBySecurityCode(1, null, "p", "c", 1, "e")},
            {-1, k.CLTRegisterBySecurityCode(1, "u", "p", null, 1, "e")},
            {-1, k.CLTRegisterBySecurityCode(1, "u", "p", "c", 1, null)},
            {-1, k.CLTModifyUserPwd(0, "u", "a", "b")},
            {-1, k.CLTForgetPwd(0, "u")},
            {0, k.CLTRegisterAccountByNoActive(0, "u", 1, "p", "e", "ph", "n", "c")},
            {0, k.CLTSendResetPasswordEmail(0, "u")},
            {-9, k.CLTGetBindLoginUser(0)},
            {-9, k.CLTSetBindLoginUser(0, 1)},
            {-9, k.CLTGetDevLimitAddPop(0, "d")},
            {-9, k.CLTSetDevLimitAddPop(0, "d", true)},
            {0, k.CLTModifyNodeName(0, 1, "n")},
            {-1, k.CLTModifyDevNodeInfo(0, 1, "n", "d", 1009, "a", 1, "u", "p", 0, 0)},
            {0, k.CLTCheckDevPop(0, new com.stream.TFileListNode(), 1)},
            {0, k.CLTCheckDevPop(1, null, 1)},
            {0, k.CLTCoordinateSetDevCoor(0, "d", 1, 2)},
            {0, k.CLTCoordinateDelDevCoor(0, "d")},
            {0, k.SMLQuerySysMsgList(0, "t")},
            {0, k.SMLRelSysMsgList(0)},
            {0, k.SMLMoveFirstMsg(0)},
            {0, k.SMLQueryMsgNum(0)},
            {0, k.CLTGetSearchDevTable(0)},
            {0, k.CLTStopSearchDev(0)},
            {0, k.CLTModifyDevIpaddr(0, "d", "m", "x", "a", "b", "c")},
            {0, k.CLTEnableDevDhcp(0, "d", "m", "eth0", 1)},
            {0, k.CLTModifyDevPwd(0, "d", "a", "b")},
            {0, k.CLTAddP2pCloudDev(0, null, "n", 1009, "d", "u", "p", 0, 0)},
            {0, k.CLTAddDirectCamera(0, null, "n", 1009, "a", 1, "u", "p", 0, 0)},
            {0, k.CLTModifyDirectDev(0, new com.stream.TFileListNode(), "n", "d", 1009, "a", 1, "u", "p", 0, 0)},
            {0, k.CLTModifyP2pCloudCamera(1, null, "n", "d", 1009, "u", "p", 0, 0)},
            {0, k.ClientCltGetCustomConfigTable(0, 1, "a", "b")},
            {0, k.ClientCltGetCustomVendorTable(0, 1, "a", "b")},
            {-8, k.CLTRegisterAccountByNoActiveV2(0, "u", 1, "p", "e", "ph", "n", "c", "x")},
            {0, k.DLQueryVideodemoList(0, "t", 0, 1)},
            {0, k.DLReleaseList(0)},
            {0, k.DLMoveFirstDev(0)},
            {0, k.CreateDemoCamera(0, "a", 1, "c", 0, 1009, "p")},
            {-1, k.SendResetPWD(0, "u", "en")},
            {1, k.destroySendResetPWDHandle(0)},
        };
        for (int i = 0; i < rows.length; i++) {
            KorvenHarness.checkEq("wrong input row " + i, rows[i][0], rows[i][1]);
        }
        Object[] nulls = {
            k.GetNewVerInfo(0, 1, "1.0", "c", new TNewVerInfo()),
            k.GetNewVerInfo(1, 1, "1.0", "c", null),
            k.CLTGetMnVendor(-1, new TVendor()),
            k.CLTGetMnVendor(8, new TVendor()),
            k.CLTGetMnVendor(0, null),
            k.CLTGetDevLogInfo(0),
            k.CLTQueryRegEmail(0, "u"),
            k.CLTAddDevNode(0, null, 1, "n", 1009, 0, "d", "p", 0),
            k.CLTAddDevNodeEx(0, null, 1, "n", 1009, 0, "d", "u", "p", 0, 0),
            k.CLTQueryDevNodeInfo(0, "d", new TDevNodeInfo()),
            k.CLTQueryDevNodeInfo(1, "d", null),
            k.SMLGetNextMsg(0, new TSysMsg()),
            k.SMLGetNextMsg(1, null),
            k.CLTSearchDevByIndex(-1, new TSearchDev()),
            k.CLTSearchDevByIndex(0, new TSearchDev()),   // no table copied yet
            k.CLTSearchDevByIndex(0, null),
            new NewAllStreamParser().TestAllocArray(null),
            k.CLTGetMessage(12345),
            k.ClientCltGetNextCustomConfig(0, new TCustomConfig()),
            k.ClientCltGetNextCustomConfig(1, new TCustomConfig()),   // not the kept list
            k.ClientCltGetNextCustomVendor(1, null),
            k.DLGetNextDev(0, new TDemoDev()),
            k.DLGetNextDev(1, null),
            k.queryRegEmailSendResetPWD(0, "u"),
        };
        for (int i = 0; i < nulls.length; i++) {
            KorvenHarness.check("wrong input null row " + i, nulls[i] == null);
        }
    }

    // ---- In a private LAN ----------------------------------------------------------------------------

    /**
     * Three simulated devices: the binding's table copy is read by index, stays readable after
     * the search stopped (the module's own copy is gone then), is bounded at both ends, and is
     * emptied by CLTCreateClient.
     */
    static void lanSearch(Korven k) throws Exception {
        long search = k.CLTStartSearchDev();
        KorvenHarness.check("CLTStartSearchDev", search != 0);
        int count = 0;
        for (int i = 0; i < 100 && count < 3; i++) {
            Thread.sleep(100);
            count = k.CLTGetSearchDevTable(search);
        }
        KorvenHarness.checkEq("CLTGetSearchDevTable finds the three devices", 3, count);
        List<String> ids = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            TSearchDev d = new TSearchDev();
            KorvenHarness.check("CLTSearchDevByIndex(" + i + ")", k.CLTSearchDevByIndex(i, d) == d);
            ids.add(d.sDevId + "@" + d.sDevIpaddr + " vendor " + d.dwVendorId + " custom " + d.sCustomFlag);
            KorvenHarness.check("entry " + i + " fields: form " + d.iMsgVerNo + ", protocol " + d.iProtocolVer
                    + ", state " + d.bIfStateValid + "/" + d.connectState + "/" + d.iSrvConnResult + ", adapters "
                    + d.iAdapterNum, d.iMsgVerNo == 3 && d.iProtocolVer == 258 && d.bIfStateValid
                    && d.connectState == 2 && d.iSrvConnResult == 1 && d.iAdapterNum == 1);
        }
        ids.sort(null);
        KorvenHarness.check("the entries " + ids, ids.equals(Arrays.asList(
                "LAN00001@10.77.1.1 vendor 1009 custom custom", "LAN00002@10.77.1.2 vendor 1009 custom custom",
                "LAN00003@10.77.1.1 vendor 1009 custom custom")));
        KorvenHarness.check("CLTSearchDevByIndex(-1) is null", k.CLTSearchDevByIndex(-1, new TSearchDev()) == null);
        KorvenHarness.check("CLTSearchDevByIndex(count) is null", k.CLTSearchDevByIndex(count, new TSearchDev()) == null);
        // The changes reach the device-management dispatch for a device of the table only.
        // LAN00001 is a QXSP device: the change goes over a virtual device connection, which the
        // LAN simulator only echoes here, so the device never answers and the change gives 0
        // once its 8 s wait runs out.
        int known = k.CLTModifyDevPwd(search, "LAN00001", "old", "new");
        KorvenHarness.checkEq("CLTModifyDevPwd on a searched device without an answer", 0, known);
        KorvenHarness.checkEq("CLTModifyDevPwd on an unknown device", 0, k.CLTModifyDevPwd(search, "NOSUCH", "a", "b"));
        KorvenHarness.checkEq("CLTEnableDevDhcp on an unknown device", 0, k.CLTEnableDevDhcp(search, "NOSUCH", "m", "eth0", 1));
        KorvenHarness.checkEq("CLTModifyDevIpaddr on an unknown device", 0,
                k.CLTModifyDevIpaddr(search, "NOSUCH", "m", "", "10.77.1.9", "255.255.0.0", "10.77.0.1"));
        KorvenHarness.checkEq("CLTStopSearchDev", 0, k.CLTStopSearchDev(search));
        TSearchDev after = new TSearchDev();
        KorvenHarness.check("the copy is readable after the stop",
                k.CLTSearchDevByIndex(2, after) == after && after.sDevId != null && after.sDevId.startsWith("LAN"));
        KorvenHarness.checkEq("CLTModifyDevName of a simulated device", 1,
                k.CLTModifyDevName(0, 1009, "LAN00001", "02-4B-00-00-00-01", "renamed"));
        KorvenHarness.checkEq("CLTInitClientEnv", 0, k.CLTInitClientEnv());
        k.CLTSetLogNetServer(0);
        long c = k.CLTCreateClient("127.0.0.1", 1, 1);
        KorvenHarness.check("CLTCreateClient empties the copy", k.CLTSearchDevByIndex(0, new TSearchDev()) == null);
        long searchEx = k.CLTStartSearchDevEx(c);
        KorvenHarness.check("CLTStartSearchDevEx", searchEx != 0);
        KorvenHarness.checkEq("CLTStopSearchDev of the client's search", 0, k.CLTStopSearchDev(searchEx));
        k.CLTDestroyClient(c);
        // The real-time stream clients and the environment settings of the core, in this
        // private LAN (their buses look for a server at the given address).
        // A second client for the same address is the same client: it lives until both are
        // destroyed, and a third destroy of the handle does nothing.
        long rts = k.RTSCreateClient("127.0.0.1", 1);
        KorvenHarness.check("RTSCreateClient", rts != 0);
        long again = k.RTSCreateClient("127.0.0.1", 1);
        KorvenHarness.check("RTSCreateClient again: the same client", again == rts);
        KorvenHarness.checkEq("RTSDestroyClient of the first", 0, k.RTSDestroyClient(rts));
        KorvenHarness.checkEq("the client lives on for the second", 1, k.RTSSetPlayTimeout(again, 5));
        KorvenHarness.checkEq("RTSDestroyClient of the second", 0, k.RTSDestroyClient(again));
        KorvenHarness.checkEq("RTSDestroyClient once more", 0, k.RTSDestroyClient(again));
        rts = k.RTSCreateClientEx("127.0.0.1", 1, false, 1);
        KorvenHarness.check("RTSCreateClientEx", rts != 0);
        k.RTSDestroyClient(rts);
        // The last real-time client's destroy took the environment with it: a start finds none.
        KorvenHarness.checkEq("CLTStartClient without an environment", 1, k.CLTStartClient("127.0.0.1", 1));
        KorvenHarness.checkEq("CLTInitClientEnv again", 0, k.CLTInitClientEnv());
        KorvenHarness.checkEq("CLTStartClient", 0, k.CLTStartClient("127.0.0.1", 1));
        KorvenHarness.checkEq("CLTSetClientFlag", 0, k.CLTSetClientFlag(0));
        // The environment's log lines reach the application: a change of the network state to
        // "connected" (from either state, after the change to "disconnected") writes its line.
        KorvenHarness.checkEq("CLTSetNetState(0)", 0, k.CLTSetNetState(0));
        KorvenHarness.checkEq("CLTSetNetState(1)", 0, k.CLTSetNetState(1));
        boolean netLine = false;
        for (String line; !netLine && (line = k.CLTGetLogData(500)) != null;) {
            netLine = line.contains("Network Connect.");
        }
        KorvenHarness.check("CLTGetLogData gives the network state's line", netLine);
        k.CLTStopClient();
        k.CLTUninitClientEnv();
    }

    // ---- Against the account simulator -------------------------------------------------------------

    /**
     * Before the sign-in: every method whose requests need the sign-in fails with code 124,
     * without traffic. (The registration, password, binding, add-limit, version and demo list
     * requests go out without it: their rows are in the refusal table.)
     */
    static void noLogin(Korven k, long c) {
        com.stream.TFileListNode gate = gateNode();
        Object[][] rows = {
            // method, failure value, call
            {"CLTModifyNodeName", 0, (Ask) () -> k.CLTModifyNodeName(c, 11, "x")},
            {"CLTCoordinateSetDevCoor", 0, (Ask) () -> k.CLTCoordinateSetDevCoor(c, "P2PGATE1", 1, 2)},
            {"CLTCoordinateDelDevCoor", 0, (Ask) () -> k.CLTCoordinateDelDevCoor(c, "P2PGATE1")},
            {"SMLQuerySysMsgList", 0L, (Ask) () -> k.SMLQuerySysMsgList(c, "all")},
            {"CLTAddDevNode", null, (Ask) () -> k.CLTAddDevNode(c, null, 0, "f", 0, 0, null, null, 0)},
            {"CLTAddDevNodeEx", null,
                (Ask) () -> k.CLTAddDevNodeEx(c, null, 1, "d", 1009, 2, "NOLOGIN1", "u", "p", 0, 0)},
            {"CLTAddP2pCloudDev", 0, (Ask) () -> k.CLTAddP2pCloudDev(c, null, "n", 1009, "NOLOGIN1", "u", "p", 0, 0)},
            {"CLTAddP2pCloudCamera", 0,
                (Ask) () -> k.CLTAddP2pCloudCamera(c, null, "n", 1009, "NOLOGIN1", "u", "p", 0, 0)},
            {"CLTAddDirectDev", 0, (Ask) () -> k.CLTAddDirectDev(c, null, "n", 1009, "127.0.0.1", 1, "u", "p", 0, 0)},
            {"CLTAddDirectCamera", 0,
                (Ask) () -> k.CLTAddDirectCamera(c, null, "n", 1009, "127.0.0.1", 1, "u", "p", 0, 0)},
            {"CLTModifyDirectDev", 0,
                (Ask) () -> k.CLTModifyDirectDev(c, gate, "gate", "P2PGATE1", 1009, "127.0.0.1", 1, "u", "p", 0, 0)},
            {"CLTModifyDirectCamera", 0,
                (Ask) () -> k.CLTModifyDirectCamera(c, gate, "gate", "P2PGATE1", 1009, "127.0.0.1", 1, "u", "p", 0, 0)},
            {"CLTModifyP2pCloudDev", 0,
                (Ask) () -> k.CLTModifyP2pCloudDev(c, gate, "gate", "P2PGATE1", 1009, "u", "p", 0, 0)},
            {"CLTModifyP2pCloudCamera", 0,
                (Ask) () -> k.CLTModifyP2pCloudCamera(c, gate, "gate", "P2PGATE1", 1009, "u", "p", 0, 0)},
            {"CLTModifyDevNodeInfo", -1,
                (Ask) () -> k.CLTModifyDevNodeInfo(c, 11, "gate", "P2PGATE1", 1009, "127.0.0.1", 1, "u", "p", 0, 0)},
            {"CLTQueryDevNodeInfo", null, (Ask) () -> k.CLTQueryDevNodeInfo(c, "P2PGATE1", new TDevNodeInfo())},
            {"ClientCltGetCustomConfigTable", 0L, (Ask) () -> k.ClientCltGetCustomConfigTable(c, 1, "app", "custom")},
            {"ClientCltGetCustomVendorTable", 0L, (Ask) () -> k.ClientCltGetCustomVendorTable(c, 1, "app", "custom")},
        };
        for (Object[] r : rows) {
            Object got = ((Ask) r[2]).run();
            KorvenHarness.check(r[0] + " without login fails (got " + got + ")", same(r[1], got));
            KorvenHarness.checkEq(r[0] + " without login: code", 124, k.CLTGetLastErrorEx(c));
            KorvenHarness.check(r[0] + " without login: text", "No Login".equals(k.CLTGetLastError(c)));
        }
    }

    /** A method's result against an expected value: numbers by value, texts by content. */
    static boolean same(Object want, Object got) {
        if (want == null || got == null) {
            return want == got;
        }
        if (want instanceof Number && got instanceof Number) {
            return ((Number) want).longValue() == ((Number) got).longValue();
        }
        return want.equals(got);
    }

    interface Ask {
        Object run();
    }

    /** After the logout: the "No Login" text follows setLanguage. */
    static void language(Korven k, long c) {
        KorvenHarness.checkEq("setLanguage(true)", 1, k.setLanguage(c, true));
        KorvenHarness.checkEq("a request without login", 0, k.CLTModifyNodeName(c, 11, "x"));
        KorvenHarness.check("Chinese text (" + k.CLTGetLastError(c) + ")", "\u672a\u767b\u5f55".equals(k.CLTGetLastError(c)));
        KorvenHarness.checkEq("setLanguage(false)", 1, k.setLanguage(c, false));
        KorvenHarness.checkEq("a request without login", 0, k.CLTModifyNodeName(c, 11, "x"));
        KorvenHarness.check("English text (" + k.CLTGetLastError(c) + ")", "No Login".equals(k.CLTGetLastError(c)));
    }

    /** Success where any value but the failure value will do. */
    static final Object ANY = new Object();

    /**
     * Signed in as "nodes": every account, node, demo and system-message method that sends a
     * request is refused once (the simulator answers result 4 to the first requests of its
     * function, as many as run_harness.py's REFUSED says: all rows are refused first, then all
     * succeed). A refusal gives the failure value, the result table's text for the request and
     * its code.
     */
    static void refusals(Korven k, long c, Path file, int accountPort) throws Exception {
        int queries = requests(file, 0x30208).size();
        long hnp = k.createSendResetPWDHandle("127.0.0.1", accountPort, "a", "b");
        com.stream.TFileListNode root = new com.stream.TFileListNode();
        List<Long> lists = new ArrayList<>();
        Object[][] rows = {
            // method, request's operation text, failure value, call, success value (ANY: not the failure)
            {"CLTRequestSendSecurityCode", "The request send SMS verification code", -1,
                (Ask) () -> k.CLTRequestSendSecurityCode(c, "13800000000"), 4242},
            {"CLTRegisterBySecurityCode", "Register account by verification code", -1,
                (Ask) () -> k.CLTRegisterBySecurityCode(c, "user9", "pw9", "code9", 1, "e9@example.com"), 1},
            {"CLTModifyUserPwd", "Modify user pwd", -1, (Ask) () -> k.CLTModifyUserPwd(c, "nodes", "pw", "pw2"), 1},
            {"CLTForgetPwd", "ForgetPwd", -1, (Ask) () -> k.CLTForgetPwd(c, "nodes"), 1},
            // Its request row carries its own failure text (code 1).
            {"CLTRegisterAccountByNoActive", "Registered account failure.", 0,
                (Ask) () -> k.CLTRegisterAccountByNoActive(c, "user8", 1, "pw8", "e8@example.com", "138", "n8", "c8"), 1},
            {"CLTRegisterAccountByNoActiveV2", "Registered account(V2)", -1,
                (Ask) () -> k.CLTRegisterAccountByNoActiveV2(c, "user7", 1, "pw7", "e7@example.com", "137", "n7", "c7", "x7"),
                1},
            {"CLTQueryRegEmail", "The query registration account email", null,
                (Ask) () -> k.CLTQueryRegEmail(c, "nodes"), "nodes@example.com"},
            {"CLTSendResetPasswordEmail", "Send the password reset email", 0,
                (Ask) () -> k.CLTSendResetPasswordEmail(c, "nodes"), 1},
            // The simulator echoes the two getters' bodies: not bound (0), the limit record all zero (not set: 2).
            // The password-reset client's own connection: the server's result, no last error.
            {"queryRegEmailSendResetPWD", null, null, (Ask) () -> k.queryRegEmailSendResetPWD(hnp, "nodes"),
                "nodes@example.com"},
            {"SendResetPWD", null, 4, (Ask) () -> k.SendResetPWD(hnp, "nodes", "en"), 0},
            {"CLTGetBindLoginUser", "Bind on acquire user login", -1, (Ask) () -> k.CLTGetBindLoginUser(c), 0},
            {"CLTSetBindLoginUser", "Bind the logged in user", -1, (Ask) () -> k.CLTSetBindLoginUser(c, 1), 1},
            {"CLTGetDevLimitAddPop", "Get dev add limit pop", -2, (Ask) () -> k.CLTGetDevLimitAddPop(c, "P2PGATE1"), 2},
            {"CLTSetDevLimitAddPop", "Set dev add limit pop", -1,
                (Ask) () -> k.CLTSetDevLimitAddPop(c, "P2PGATE1", true), 1},
            {"GetNewVerInfo", "The latest version information", null,
                (Ask) () -> k.GetNewVerInfo(c, 1, "1.0", "custom", new TNewVerInfo()), ANY},
            {"ClientCltGetCustomConfigTable", "Get custom config", 0L,
                (Ask) () -> k.ClientCltGetCustomConfigTable(c, 1, "app", "custom"), ANY},
            {"ClientCltGetCustomVendorTable", "Get custom vendor", 0L,
                (Ask) () -> k.ClientCltGetCustomVendorTable(c, 1, "app", "custom"), ANY},
            {"CLTAddDevNode (folder)", "Add node", null,
                (Ask) () -> k.CLTAddDevNode(c, root, 0, "refused folder", 0, 0, null, null, 0), "ok"},
            {"CLTAddDevNode (device)", "Add dev", null,
                (Ask) () -> k.CLTAddDevNode(c, root, 1, "refused cam", 1008, 2, "HDTP0009", "secret", 1), ANY},
            {"CLTAddDevNodeEx", "Add dev", null,
                (Ask) () -> k.CLTAddDevNodeEx(c, root, 1, "refused p2p", 1009, 2, "P2P00009", "admin", "pw", 1, 0), ANY},
            {"CLTAddP2pCloudDev", "Add common dev", 0,
                (Ask) () -> k.CLTAddP2pCloudDev(c, root, "refused cloud dev", 1009, "CLOUD009", "admin", "pw", 0, 0), 1},
            {"CLTAddDirectDev", "Add common dev", 0,
                (Ask) () -> k.CLTAddDirectDev(c, root, "refused direct dev", 1009, "127.0.0.1", 5009, "admin", "pw", 0, 0),
                1},
            {"CLTAddP2pCloudCamera", "Add common camera", 0,
                (Ask) () -> k.CLTAddP2pCloudCamera(c, root, "refused cloud cam", 1009, "CLOUD010", "admin", "pw", 1, 0),
                1},
            {"CLTAddDirectCamera", "Add common camera", 0,
                (Ask) () -> k.CLTAddDirectCamera(c, root, "refused direct cam", 1009, "127.0.0.1", 5010, "admin", "pw",
                        2, 1), 1},
            {"CLTModifyDirectDev", "Modify common dev connect param", 0,
                (Ask) () -> k.CLTModifyDirectDev(c, gateNode(), "gate", "P2PGATE1", 1009, "127.0.0.1", 6000, "admin",
                        "pw", 0, 0), 1},
            {"CLTModifyDirectCamera", "Modify common dev connect param", 0,
                (Ask) () -> k.CLTModifyDirectCamera(c, gateNode(), "gate", "P2PGATE1", 1009, "127.0.0.1", 6000, "admin",
                        "pw", 0, 0), 1},
            {"CLTModifyP2pCloudDev", "Modify common dev connect param", 0,
                (Ask) () -> k.CLTModifyP2pCloudDev(c, gateNode(), "gate", "P2PGATE1", 1009, "admin", "pw", 0, 0), 1},
            {"CLTModifyP2pCloudCamera", "Modify common dev connect param", 0,
                (Ask) () -> k.CLTModifyP2pCloudCamera(c, gateNode(), "gate", "P2PGATE1", 1009, "admin", "pw", 0, 0), 1},
            {"CLTModifyNodeName", "Modify node name", 0, (Ask) () -> k.CLTModifyNodeName(c, 12, "hall"), 1},
            // Its rename goes through; the connect parameters are refused.
            {"CLTModifyDevNodeInfo", "Modify dev connect param", -1,
                (Ask) () -> k.CLTModifyDevNodeInfo(c, 12, "hall", "DIRHALL1", 1009, "127.0.0.1", 5005, "admin", "pw", 0,
                        0), 1},
            // The simulator's answer is the request itself, which names no connect parameters: null
            // again, but the request was answered.
            {"CLTQueryDevNodeInfo", "Query dev node info", null,
                (Ask) () -> k.CLTQueryDevNodeInfo(c, "OTHERDEV", new TDevNodeInfo()), null},
            {"CLTDelDevNode", "Delete common dev", 0, (Ask) () -> k.CLTDelDevNode(c, nodeNamed(k, c, 0, "site")), 1},
            {"CLTCoordinateSetDevCoor", "Set the device's latitude and longitude coordinates", 0,
                (Ask) () -> k.CLTCoordinateSetDevCoor(c, "P2PGATE1", 1, 2), 1},
            {"CLTCoordinateDelDevCoor", "Remove the device's latitude and longitude coordinates", 0,
                (Ask) () -> k.CLTCoordinateDelDevCoor(c, "P2PGATE1"), 1},
            {"DLQueryVideodemoList", "DemoList_QueryVideodemoList", 0L, (Ask) () -> keep(lists, k.DLQueryVideodemoList(c, "all", 0, 10)), ANY},
            {"SMLQuerySysMsgList", "Query system message list", 0L, (Ask) () -> keep(lists, k.SMLQuerySysMsgList(c, "all")), ANY},
        };
        for (Object[] r : rows) {
            Object got = ((Ask) r[3]).run();
            KorvenHarness.check(r[0] + " refused (got " + got + ")", same(r[2], got));
            if (r[1] == null) {
                continue;
            }
            String text = k.CLTGetLastError(c);
            boolean own = ((String) r[1]).endsWith(".");
            String want = own ? (String) r[1] : r[1] + " failed because: Wrong password.";
            KorvenHarness.check(r[0] + " refusal text (" + text + ")", want.equals(text));
            KorvenHarness.checkEq(r[0] + " refusal code", own ? 1 : 102, k.CLTGetLastErrorEx(c));
        }
        for (Object[] r : rows) {
            Object got = ((Ask) r[3]).run();
            KorvenHarness.check(r[0] + " succeeds (got " + got + ")", r[4] == ANY ? !same(r[2], got) : same(r[4], got));
        }
        KorvenHarness.checkEq("CLTQueryDevNodeInfo: both requests went out", queries + 2, requests(file, 0x30208).size());
        k.DLReleaseList(lists.get(2));
        k.SMLRelSysMsgList(lists.get(3));
        k.destroySendResetPWDHandle(hnp);
    }

    static long keep(List<Long> lists, long h) {
        lists.add(h);
        return h;
    }

    /** The node of that name under the parent, or a node object of id 0. */
    static com.stream.TFileListNode nodeNamed(Korven k, long c, int parent, String name) {
        long list = k.CLTDevListQuery(c, parent);
        com.stream.TFileListNode n = new com.stream.TFileListNode();
        while (k.CLTDevListGetNextDevNode(c, list, n) == n) {
            if (name.equals(n.sNodeName)) {
                k.CLTDevListRelease(c, list);
                return n;
            }
            n = new com.stream.TFileListNode();
        }
        k.CLTDevListRelease(c, list);
        return new com.stream.TFileListNode();
    }

    static void signedIn(Korven k, long c, Path requests, int accountPort) throws Exception {
        refusals(k, c, requests, accountPort);
        KorvenHarness.checkEq("CLTSetCharset", 1, k.CLTSetCharset(c, 1));
        KorvenHarness.checkEq("LocalDeviceList", 0, k.LocalDeviceList(c, ""));
        int status = k.GetLoginStatus(c);
        KorvenHarness.check("GetLoginStatus after the sign-in (" + status + ")", status >= 0);

        TNewVerInfo v = new TNewVerInfo();
        KorvenHarness.check("GetNewVerInfo", k.GetNewVerInfo(c, 1, "1.0", "custom", v) == v);
        KorvenHarness.check("GetNewVerInfo fields (" + v.sNewVerNo + ", " + v.sFileName + ")",
                "2.5.1".equals(v.sNewVerNo) && v.iUpRequire == 1 && "korven.apk".equals(v.sFileName)
                && v.iFileSize == 123456 && "Please update".equals(v.sUpPromptMsg)
                && "http://127.0.0.1/korven.apk".equals(v.sUpDownLinkAddr));

        // System messages: the scripted list of two, the second title in GB2312.
        long list = k.SMLQuerySysMsgList(c, "all");
        KorvenHarness.check("SMLQuerySysMsgList", list != 0);
        KorvenHarness.checkEq("SMLQueryMsgNum", 2, k.SMLQueryMsgNum(list));
        List<String> got = new ArrayList<>();
        for (int round = 0; round < 2; round++) {
            KorvenHarness.checkEq("SMLMoveFirstMsg", 0, k.SMLMoveFirstMsg(list));
            TSysMsg m = new TSysMsg();
            while (k.SMLGetNextMsg(list, m) == m) {
                got.add(m.sMsgId + "|" + m.sMsgTime + "|" + m.sMsgTitle + "|" + m.sMsgContent);
            }
        }
        List<String> want = Arrays.asList("m1|2026-12-14 10:00:00|Welcome|Hello", "m2|2026-12-14 11:00:00|\u7cfb\u7edf\u901a\u77e5|Body two");
        KorvenHarness.check("SMLGetNextMsg " + got, got.equals(new ArrayList<String>() {
            {
                addAll(want);
                addAll(want);
            }
        }));
        KorvenHarness.checkEq("SMLRelSysMsgList", 0, k.SMLRelSysMsgList(list));

        // Tree edits, read back by the walk.
        com.stream.TFileListNode root = new com.stream.TFileListNode();
        String folder = k.CLTAddDevNode(c, root, 0, "new folder", 0, 0, null, null, 0);
        KorvenHarness.check("CLTAddDevNode folder: ok (" + folder + ")", "ok".equals(folder));
        String dev = k.CLTAddDevNode(c, root, 1, "new cam", 1008, 2, "HDTP0001", "secret", 3);
        KorvenHarness.check("CLTAddDevNode device: its id (" + dev + ")", dev != null && dev.startsWith("SIMDEV"));
        String devEx = k.CLTAddDevNodeEx(c, root, 1, "new p2p", 1009, 2, "P2P00001", "admin", "secret", 1, 0);
        KorvenHarness.check("CLTAddDevNodeEx device: its id (" + devEx + ")", devEx != null && devEx.startsWith("SIMDEV"));
        List<String> names = walkNames(k, c);
        KorvenHarness.check("the added nodes are in the tree " + names,
                names.contains("new folder") && names.contains("new cam") && names.contains("new p2p"));
        int hallId = 12;
        KorvenHarness.checkEq("CLTModifyNodeName", 1, k.CLTModifyNodeName(c, hallId, "hall renamed"));
        KorvenHarness.check("the new name is in the tree", walkNames(k, c).contains("hall renamed"));

        // By the way they are reached: the adds join the tree; a change with a new name renames.
        KorvenHarness.checkEq("CLTAddP2pCloudDev", 1, k.CLTAddP2pCloudDev(c, root, "cloud dev", 1009, "CLOUD001", "admin", "pw", 0, 0));
        KorvenHarness.checkEq("CLTAddP2pCloudCamera", 1, k.CLTAddP2pCloudCamera(c, root, "cloud cam", 1009, "CLOUD002", "admin", "pw", 1, 0));
        KorvenHarness.checkEq("CLTAddDirectDev", 1, k.CLTAddDirectDev(c, root, "direct dev", 1009, "127.0.0.1", 5000, "admin", "pw", 0, 0));
        KorvenHarness.checkEq("CLTAddDirectCamera", 1, k.CLTAddDirectCamera(c, root, "direct cam", 1009, "127.0.0.1", 5001, "admin", "pw", 2, 1));
        names = walkNames(k, c);
        KorvenHarness.check("the cloud and direct adds are in the tree " + names, names.containsAll(
                Arrays.asList("cloud dev", "cloud cam", "direct dev", "direct cam")));
        KorvenHarness.checkEq("CLTModifyDirectDev with a new name", 1,
                k.CLTModifyDirectDev(c, gateNode(), "gate moved", "P2PGATE1", 1009, "127.0.0.1", 6000, "admin", "pw", 0, 0));
        KorvenHarness.checkEq("CLTModifyDirectCamera", 1,
                k.CLTModifyDirectCamera(c, gateNode(), "gate", "P2PGATE1", 1009, "127.0.0.1", 6000, "admin", "pw", 0, 0));
        KorvenHarness.checkEq("CLTModifyP2pCloudCamera", 1,
                k.CLTModifyP2pCloudCamera(c, gateNode(), "gate", "P2PGATE1", 1009, "admin", "pw", 0, 0));
        KorvenHarness.check("the changed name is in the tree", walkNames(k, c).contains("gate moved"));
        KorvenHarness.checkEq("CLTModifyDirectDev(null node)", 0,
                k.CLTModifyDirectDev(c, null, "x", "P2PGATE1", 1009, "127.0.0.1", 1, "a", "b", 0, 0));

        // A device's connect parameters, changed and read back.
        KorvenHarness.checkEq("CLTModifyDevNodeInfo", 1,
                k.CLTModifyDevNodeInfo(c, 11, "gate moved", "P2PGATE1", 1009, "10.0.0.5", 7000, "viewer", "s3cret", 2, 1));
        TDevNodeInfo info = new TDevNodeInfo();
        KorvenHarness.check("CLTQueryDevNodeInfo", k.CLTQueryDevNodeInfo(c, "P2PGATE1", info) == info);
        KorvenHarness.check("the connect parameters read back (" + info.sDevIp + ":" + info.iDevPort + " "
                + info.sDevUserName + " ch " + info.iDevChNo + " stream " + info.iDevStreamNo + ")",
                "P2PGATE1".equals(info.sDevId) && info.iVendorId == 1009 && "10.0.0.5".equals(info.sDevIp)
                && info.iDevPort == 7000 && "viewer".equals(info.sDevUserName) && "s3cret".equals(info.sDevUserPwd)
                && info.iDevChNo == 2 && info.iDevStreamNo == 1);
        KorvenHarness.check("CLTQueryDevNodeInfo of an unknown device leaves null",
                k.CLTQueryDevNodeInfo(c, "NOSUCHDEV", new TDevNodeInfo()) == null);

        // Rights: the user has every right.
        com.stream.TFileListNode gate = new com.stream.TFileListNode();
        gate.dwNodeId = 11;
        gate.iNodeType = 1;
        KorvenHarness.checkEq("CLTCheckDevPop", 1, k.CLTCheckDevPop(c, gate, 3));
        fieldsRead(k, c, requests);
    }

    // ---- The requests the account simulator received (run_harness.py's requests.txt) -------------

    /** The bodies of the requests of this function, in the order they came. */
    static List<byte[]> requests(Path file, int func) throws Exception {
        List<byte[]> out = new ArrayList<>();
        String key = Integer.toHexString(func) + " ";
        for (String line : Files.readAllLines(file)) {
            if (line.startsWith(key)) {
                String hex = line.substring(key.length()).trim();
                byte[] b = new byte[hex.length() / 2];
                for (int i = 0; i < b.length; i++) {
                    b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
                }
                out.add(b);
            }
        }
        return out;
    }

    static byte[] lastRequest(Path file, int func) throws Exception {
        List<byte[]> all = requests(file, func);
        return all.isEmpty() ? new byte[0] : all.get(all.size() - 1);
    }

    static int indexOf(byte[] body, byte[] part) {
        for (int i = 0; i + part.length <= body.length; i++) {
            if (Arrays.equals(Arrays.copyOfRange(body, i, i + part.length), part)) {
                return i;
            }
        }
        return -1;
    }

    static byte[] le(int v) {
        return new byte[] {(byte) v, (byte) (v >> 8), (byte) (v >> 16), (byte) (v >> 24)};
    }

    /** Whether the body holds the value as a little-endian 32-bit number. */
    static boolean holds(byte[] body, int v) {
        return indexOf(body, le(v)) >= 0;
    }

    /**
     * The node fields the binding reads: each object carries a value of its own in every field it
     * has, so a field read in place of another (or not at all) shows up in the request received.
     * A parent gives only its node id; a changed node its id to the rename, which its name decides
     * (the change of the connect parameters names the device); a deleted node its id, at offset 4
     * behind the login number.
     */
    static void fieldsRead(Korven k, long c, Path file) throws Exception {
        int folderId = nodeNamed(k, c, 0, "new folder").dwNodeId;
        KorvenHarness.check("the folder's id (" + folderId + ") is a server-given one", folderId >= 50000);
        com.stream.TFileListNode parent = new com.stream.TFileListNode();
        parent.dwNodeId = folderId;
        parent.dwParentNodeId = 0x0BADF00D;
        parent.iNodeType = 0x0D0E0F10;
        Object[][] adds = {
            {"CLTAddDevNode", 0x30201, (Ask) () -> k.CLTAddDevNode(c, parent, 0, "rq folder", 0, 0, null, null, 0)},
            {"CLTAddP2pCloudDev", 0x30231,
                (Ask) () -> k.CLTAddP2pCloudDev(c, parent, "rq cloud", 1009, "RQCLOUD1", "admin", "pw", 0, 0)},
            {"CLTAddDirectCamera", 0x30234,
                (Ask) () -> k.CLTAddDirectCamera(c, parent, "rq cam", 1009, "127.0.0.1", 5011, "admin", "pw", 0, 0)},
        };
        for (Object[] r : adds) {
            ((Ask) r[2]).run();
            byte[] body = lastRequest(file, (Integer) r[1]);
            KorvenHarness.check(r[0] + ": the request holds the parent's dwNodeId and none of its other fields",
                    holds(body, folderId) && !holds(body, parent.dwParentNodeId) && !holds(body, parent.iNodeType));
        }

        com.stream.TFileListNode cloud = nodeNamed(k, c, folderId, "rq cloud");
        KorvenHarness.check("the added device is in the tree", cloud.dwNodeId != 0);
        cloud.dwParentNodeId = 0x0BADF00D;
        cloud.iNodeType = 0x0D0E0F10;
        int renames = requests(file, 0x30207).size();
        KorvenHarness.checkEq("CLTModifyP2pCloudDev, same name", 1,
                k.CLTModifyP2pCloudDev(c, cloud, "rq cloud", "RQCLOUD1", 1009, "admin", "pw", 0, 0));
        byte[] change = lastRequest(file, 0x30235);
        KorvenHarness.check("the change names the device", indexOf(change, "RQCLOUD1".getBytes(StandardCharsets.UTF_8)) >= 0);
        KorvenHarness.checkEq("the node's own name: no rename", renames, requests(file, 0x30207).size());
        KorvenHarness.checkEq("CLTModifyP2pCloudDev, new name", 1,
                k.CLTModifyP2pCloudDev(c, cloud, "rq cloud 2", "RQCLOUD1", 1009, "admin", "pw", 0, 0));
        byte[] rename = lastRequest(file, 0x30207);
        KorvenHarness.check("another name: a rename of that node to the new name", requests(file, 0x30207).size() == renames + 1
                && holds(rename, cloud.dwNodeId) && indexOf(rename, "rq cloud 2".getBytes(StandardCharsets.UTF_8)) >= 0);

        com.stream.TFileListNode folder = nodeNamed(k, c, folderId, "rq folder");
        folder.dwParentNodeId = 0x0BADF00D;
        folder.iNodeType = 0x0D0E0F10;
        KorvenHarness.checkEq("CLTDelDevNode", 1, k.CLTDelDevNode(c, folder));
        byte[] del = lastRequest(file, 0x30232);
        KorvenHarness.check("the deletion names the node at offset 4",
                del.length == 8 && Arrays.equals(Arrays.copyOfRange(del, 4, 8), le(folder.dwNodeId)));
    }

    /**
     * Signed in as "limited" (global rights 1 and 2; its camera grants 3 and refuses 5): the
     * rights written back, the checks against them, the camera's node read back field by field,
     * and the client description's texts in the sign-in request in their order (the device texts
     * of the description go into no request).
     */
    static void rights(Korven k, long c, Path file) throws Exception {
        com.stream.TClientInfo info = new com.stream.TClientInfo();
        info.iClientType = 1;
        info.sClientOwner = "owner-o";
        info.sClientLanguage = "lang-l";
        info.sClientCustomFlag = "flag-f";
        info.sClientVerNo = "ver-v";
        info.sClientToke = "token-t";
        com.stream.TUserRights r = new com.stream.TUserRights();
        int login = k.CLTLoginEx(c, "limited", "pw", "client-limited", info, r);
        KorvenHarness.checkEq("CLTLoginEx limited: " + (login == 1 ? "" : k.CLTGetLastError(c)), 1, login);
        byte[] body = lastRequest(file, 0x30160);
        // With a custom flag the version sent is "1.0", whatever the object says.
        String[] order = {info.sClientOwner, info.sClientLanguage, info.sClientCustomFlag, "1.0", info.sClientToke};
        int at = -1;
        boolean inOrder = true;
        List<Integer> where = new ArrayList<>();
        for (String t : order) {
            int i = indexOf(body, t.getBytes(StandardCharsets.UTF_8));
            inOrder &= i > at;
            at = i;
            where.add(i);
        }
        KorvenHarness.check("the sign-in carries owner, language, custom flag, version and token in order " + where
                + " of " + body.length, inOrder);
        KorvenHarness.check("the rights written back (all " + r.bIfAllPop + ", " + r.iUserPopNum + ")",
                r.bIfAllPop == 0 && r.iUserPopNum == 2 && r.ucUserPopTable != null && r.ucUserPopTable.length == 64
                && r.ucUserPopTable[0] == 1 && r.ucUserPopTable[1] == 2 && r.ucUserPopTable[2] == 0);

        int[][] global = {{1, 1}, {2, 1}, {3, 0}, {100, 0}, {101, 0}};
        for (int[] g : global) {
            KorvenHarness.checkEq("CLTCheckGlobalPop(" + g[0] + ")", g[1], k.CLTCheckGlobalPop(c, g[0]));
        }
        com.stream.TFileListNode lobby = new com.stream.TFileListNode();
        lobby.dwNodeId = 21;
        lobby.dwParentNodeId = 20;
        lobby.iNodeType = 1;
        com.stream.TFileListNode stranger = new com.stream.TFileListNode();
        stranger.dwNodeId = 99;
        stranger.dwParentNodeId = 20;
        stranger.iNodeType = 1;
        Object[][] dev = {
            // node, right, result
            {lobby, 1, 1},     // a global right
            {lobby, 3, 1},     // granted by the camera
            {lobby, 4, 0},     // neither
            {lobby, 5, 0},     // refused by the camera (105)
            {lobby, 101, 0},
            {stranger, 1, 1},  // a node not in the tree has the global rights only
            {stranger, 3, 0},
        };
        for (Object[] d : dev) {
            com.stream.TFileListNode n = (com.stream.TFileListNode) d[0];
            KorvenHarness.checkEq("CLTCheckDevPop(node " + n.dwNodeId + ", " + d[1] + ")", (Integer) d[2],
                    k.CLTCheckDevPop(c, n, (Integer) d[1]));
        }

        long list = k.CLTDevListQuery(c, 20);
        com.stream.TFileListNode n = new com.stream.TFileListNode();
        KorvenHarness.check("the camera under its folder", k.CLTDevListGetNextDevNode(c, list, n) == n);
        k.CLTDevListRelease(c, list);
        KorvenHarness.check("the camera's fields by name: " + n.dwNodeId + "/" + n.dwParentNodeId + "/" + n.iNodeType
                + " mode " + n.iConnMode + " " + n.sNodeName + " " + n.sDevId + " ptz " + n.ucIfPtz + " talk "
                + n.ucIfVocTalk + " longlat " + n.ucIfLongLat + " arming " + n.ucIfArming + " rec " + n.bIfRecording
                + " at " + n.dwLongitude + "," + n.dwLatitude + " prompt " + n.iPromptId + " rights " + n.iDevPopNum,
                n.dwNodeId == 21 && n.dwParentNodeId == 20 && n.iNodeType == 1 && n.iConnMode == 2
                && "lobby".equals(n.sNodeName) && "LIMDEV01".equals(n.sDevId) && n.ucIfPtz == 2 && n.ucIfVocTalk == 3
                && n.ucIfLongLat == 4 && n.ucIfArming == 5 && n.bIfRecording == 1 && n.dwLongitude == 113000007
                && n.dwLatitude == 22000008 && n.iPromptId == 9 && n.iDevPopNum == 2 && n.ucDevPopTable != null
                && n.ucDevPopTable.length == 64 && n.ucDevPopTable[0] == 3 && n.ucDevPopTable[1] == 105);
        KorvenHarness.checkEq("CLTLogout limited", 1, k.CLTLogout(c));
    }

    /** The list requests, the second registration form and the password-reset client. */
    static void lists(Korven k, long c, int accountPort) {
        long config = k.ClientCltGetCustomConfigTable(c, 1, "app", "custom");
        KorvenHarness.check("ClientCltGetCustomConfigTable", config != 0);
        List<String> got = new ArrayList<>();
        TCustomConfig cc = new TCustomConfig();
        while (k.ClientCltGetNextCustomConfig(config, cc) == cc) {
            got.add(cc.sParamName + "=" + cc.sParamValue);
        }
        KorvenHarness.check("custom config entries " + got, got.equals(Arrays.asList("PlayTimeout=15000", "Theme=dark")));
        long vendors = k.ClientCltGetCustomVendorTable(c, 1, "app", "custom");
        TCustomVendor cv = new TCustomVendor();
        KorvenHarness.check("ClientCltGetNextCustomVendor", k.ClientCltGetNextCustomVendor(vendors, cv) == cv
                && cv.iVendorId == 3001 && "Acme".equals(cv.sVendorName) && cv.iProVendorId == 1009);
        KorvenHarness.check("the vendor list ends", k.ClientCltGetNextCustomVendor(vendors, cv) == null);
        // A new configuration table replaces the kept one: the old handle reads nothing.
        long config2 = k.ClientCltGetCustomConfigTable(c, 1, "app", "custom");
        KorvenHarness.check("an old custom list handle gives null",
                config2 == config || k.ClientCltGetNextCustomConfig(config, cc) == null);
        KorvenHarness.check("ClientCltGetCustomConfigTable(null client) is 0",
                k.ClientCltGetCustomConfigTable(0, 1, "a", "b") == 0);

        KorvenHarness.checkEq("CLTRegisterAccountByNoActiveV2", 1,
                k.CLTRegisterAccountByNoActiveV2(c, "newuser", 1, "pw", "a@b.c", "123", "nick", "code", "x"));
        KorvenHarness.checkEq("CLTRegisterAccountByNoActiveV2(null client)", -8,
                k.CLTRegisterAccountByNoActiveV2(0, "newuser", 1, "pw", "a@b.c", "123", "nick", "code", "x"));
        KorvenHarness.check("CLTQueryRegEmail", "nodes@example.com".equals(k.CLTQueryRegEmail(c, "nodes")));

        long demo = k.DLQueryVideodemoList(c, "all", 0, 10);
        KorvenHarness.check("DLQueryVideodemoList", demo != 0);
        TDemoDev d = new TDemoDev();
        KorvenHarness.checkEq("DLMoveFirstDev", 0, k.DLMoveFirstDev(demo));
        KorvenHarness.check("DLGetNextDev", k.DLGetNextDev(demo, d) == d && "Demo hall".equals(d.sDevName)
                && "shared".equals(d.sShareName) && "DEMO0001".equals(d.sCameraId) && d.iVendorId == 1009
                && d.iConnMode == 0 && d.sConnParam.startsWith("VendorId=1009,") && d.sPicLink.endsWith("demo.jpg"));
        KorvenHarness.check("the demo list ends", k.DLGetNextDev(demo, d) == null);
        long cam = k.CreateDemoCamera(c, "127.0.0.1", 1, d.sCameraId, d.iConnMode, d.iVendorId, d.sConnParam);
        // The account simulator runs no bus server, so the factory stops at the bus's server
        // login: the call reached it with the entry's values.
        String why = k.CLTGetLastError(c);
        KorvenHarness.check("CreateDemoCamera reaches the camera factory (" + why + ")",
                cam != 0 || "Srv DisConnect.".equals(why));
        if (cam != 0) {
            k.RTSDestroyCamera(c, cam);
        }
        KorvenHarness.checkEq("DLReleaseList", 0, k.DLReleaseList(demo));
        KorvenHarness.check("CreateDemoCamera(null client) is 0", k.CreateDemoCamera(0, "a", 1, "b", 0, 1009, "c") == 0);

        long h = k.createSendResetPWDHandle("127.0.0.1", accountPort, "a", "b");
        KorvenHarness.check("createSendResetPWDHandle", h != 0);
        KorvenHarness.check("queryRegEmailSendResetPWD",
                "nodes@example.com".equals(k.queryRegEmailSendResetPWD(h, "nodes")));
        KorvenHarness.checkEq("SendResetPWD", 0, k.SendResetPWD(h, "nodes", "en"));
        KorvenHarness.checkEq("destroySendResetPWDHandle", 1, k.destroySendResetPWDHandle(h));
        KorvenHarness.checkEq("SendResetPWD(null)", -1, k.SendResetPWD(0, "nodes", "en"));
        KorvenHarness.check("queryRegEmailSendResetPWD(null)", k.queryRegEmailSendResetPWD(0, "nodes") == null);
        KorvenHarness.checkEq("destroySendResetPWDHandle(null)", 1, k.destroySendResetPWDHandle(0));
    }

    static com.stream.TFileListNode gateNode() {
        com.stream.TFileListNode n = new com.stream.TFileListNode();
        n.dwNodeId = 11;
        n.sNodeName = "gate";
        return n;
    }

    static List<String> walkNames(Korven k, long c) {
        List<String> names = new ArrayList<>();
        long list = k.CLTDevListQuery(c, 0);
        com.stream.TFileListNode n = new com.stream.TFileListNode();
        while (k.CLTDevListGetNextDevNode(c, list, n) == n) {
            names.add(n.sNodeName);
        }
        k.CLTDevListRelease(c, list);
        return names;
    }
}
