import com.stream.Korven;
import com.stream.KorvenTestHooks;
import com.stream.NewAllStreamParser;

import java.lang.reflect.Array;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The camera configuration entry points on the fake camera. Each configuration record is laid
 * out here from the record layouts (LAYOUTS, independent of the library's descriptors): answer
 * bytes written from it must reach every Java field by name, and Java values set must reach the
 * device as the same bytes.
 */
final class CameraChecks {
    private CameraChecks() {
    }

    static final int GET_CONFIG = 624;
    static final int SET_CONFIG = 625;
    /** A module's refusal ("not supported"); an unknown code reads as a malformed answer. */
    static final int REFUSED = 2016;

    public static class TIpConfig {
        public String sNetcardName;
        public String sMac;
        public boolean bDhcpEnable;
        public String sIpaddr;
        public String sNetmask;
        public String sGateway;
    }
    public static class TWifiConfig {
        public String sNetcardName;
        public String sMac;
        public boolean bEnable;
        public String sWifiSSID;
        public String sWifiPwd;
        public boolean bFieldEnable_AuthType;
        public boolean bFieldEnable_EncrypType;
        public boolean bFieldEnable_Channel;
        public boolean bFieldEnable_RSSI;
        public String sAuthType;
        public String sEncrypType;
        public int iChannel;
        public int iRSSI;
        public boolean bIfSetNetParam;
        public boolean bDhcpEnable;
        public String sIpaddr;
        public String sNetmask;
        public String sGateway;
    }
    public static class TDevCodec {
        public int iChNo;
        public boolean bVideoMain_Enable;
        public boolean bAudioMain_Enable;
        public int iVideoMain_CodecId;
        public int iVideoMain_Resolution;
        public int iVideoMain_BitRateCtrl;
        public int iVideoMain_BitRate;
        public int iVideoMain_FrameRate;
        public int iVideoMain_Gop;
        public int iVideoMain_Quality;
        public int iAudioMain_CodecId;
        public int iAudioMain_BitRate;
        public int iAudioMain_SampleRate;
        public int iAudioMain_MaxVolume;
        public boolean bVideoSub_Enable;
        public boolean bAudioSub_Enable;
        public int iVideoSub_CodecId;
        public int iVideoSub_Resolution;
        public int iVideoSub_BitRateCtrl;
        public int iVideoSub_BitRate;
        public int iVideoSub_FrameRate;
        public int iVideoSub_Gop;
        public int iVideoSub_Quality;
        public int iAudioSub_CodecId;
        public int iAudioSub_BitRate;
        public int iAudioSub_SampleRate;
        public int iAudioSub_MaxVolume;
    }
    public static class TAlarmMotion {
        public int iChNo;
        public boolean bIfEnable;
        public boolean bFuncEnable_Level;
        public boolean bFuncEnable_Region;
        public boolean bFuncEnable_Photo;
        public boolean bFuncEnable_Record;
        public boolean bFuncEnable_AlarmOut;
        public boolean bFuncEnable_Beep;
        public int iLevel;
        public long[] iRegion;
        public boolean bPhotoEnable;
        public boolean bRecordEnable;
        public int iRecordDelayedTime;
        public boolean bAlarmOutEnable;
        public int iAlarmOutDelayedTime;
        public boolean bBeepEnable;
        public boolean bEmailEnable;
        public String[] sRegion;
    }
    public static class TAlarmProbe {
        public int iChNo;
        public boolean bIfEnable;
        public boolean bFuncEnable_SensorType;
        public boolean bFuncEnable_Photo;
        public boolean bFuncEnable_Record;
        public boolean bFuncEnable_AlarmOut;
        public boolean bFuncEnable_Beep;
        public int iSensorType;
        public boolean bPhotoEnable;
        public boolean bRecordEnable;
        public int iRecordDelayedTime;
        public boolean bAlarmOutEnable;
        public int iAlarmOutDelayedTime;
        public boolean bBeepEnable;
    }
    public static class TEmailConfig {
        public String sEMailServerName;
        public String sUserName;
        public String sUserPwd;
        public boolean bAanonymity;
        public int iPort;
        public String sReceiverEMail;
        public String sSendEMail;
        public String sTitle;
        public boolean bEnableSSL;
        public boolean bEnable;
    }
    public static class TFaceDetect {
        public int iChNo;
        public boolean bIfEnable;
    }
    public static class TDevTime {
        public int iYear;
        public int iMonth;
        public int iDay;
        public int iHour;
        public int iMinute;
        public int iSecond;
        public int iMinsecond;
    }
    public static class TSystemInfo {
        public int iAlarmInChannel;
        public int iAlarmOutChannel;
        public int iAudioInChannel;
        public String sBuildTime;
        public int iCombineSwitch;
        public String sDeviceRunTime;
        public int iExtraChannel;
        public String sHardWare;
        public String sSerialNo;
        public String sSoftWareVersion;
        public int iTalkInChannel;
        public int iTalkOutChannel;
        public int iVideoInChannel;
        public int iVideoOutChannel;
    }
    public static class TCameraParam {
        public int iChNo;
        public int iIfPictureFlip;
        public boolean bIfPictureMirror;
    }
    public static class TKeyboard {
        public int i_iKeyValue;
        public String i_sReserve;
    }

    public static class TDevCode {
        public int iChNo;
        public boolean mainVideobEnable;
        public boolean mainAudiobEnable;
        public int mainVideoiCodecId;
        public int mainVideoiResolution;
        public int mainVideoiBitRateCtrl;
        public int mainVideoiBitRate;
        public int mainVideoiFrameRate;
        public int mainVideoiGop;
        public int mainVideoiQuality;
        public int mainAudioiCodecId;
        public int mainAudioiBitRate;
        public int mainAudioiSampleRate;
        public int mainAudioiMaxVolume;
        public boolean subVideobEnable;
        public boolean subAudiobEnable;
        public int subVideoiCodecId;
        public int subVideoiResolution;
        public int subVideoiBitRateCtrl;
        public int subVideoiBitRate;
        public int subVideoiFrameRate;
        public int subVideoiGop;
        public int subVideoiQuality;
        public int subAudioiCodecId;
        public int subAudioiBitRate;
        public int subAudioiSampleRate;
        public int subAudioiMaxVolume;
    }

    /** Per type: class, type, record size, then "name offset width kind" per field. */
    static final String[][] LAYOUTS = {
        {"TDevCode", "5", "268", "iChNo 0 4 I", "mainVideobEnable 8 4 Z", "mainAudiobEnable 12 4 Z", "mainVideoiCodecId 16 4 I", "mainVideoiResolution 20 4 I", "mainVideoiBitRateCtrl 24 4 I", "mainVideoiBitRate 28 4 I", "mainVideoiFrameRate 32 4 I", "mainVideoiGop 36 4 I", "mainVideoiQuality 40 4 I", "mainAudioiCodecId 44 4 I", "mainAudioiBitRate 48 4 I", "mainAudioiSampleRate 52 4 I", "mainAudioiMaxVolume 56 4 I", "subVideobEnable 60 4 Z", "subAudiobEnable 64 4 Z", "subVideoiCodecId 68 4 I", "subVideoiResolution 72 4 I", "subVideoiBitRateCtrl 76 4 I", "subVideoiBitRate 80 4 I", "subVideoiFrameRate 84 4 I", "subVideoiGop 88 4 I", "subVideoiQuality 92 4 I", "subAudioiCodecId 96 4 I", "subAudioiBitRate 100 4 I", "subAudioiSampleRate 104 4 I", "subAudioiMaxVolume 108 4 I"},
        {"TIpConfig", "2", "116", "sNetcardName 0 32 S", "sMac 32 32 S", "bDhcpEnable 64 4 Z", "sIpaddr 68 16 S", "sNetmask 84 16 S", "sGateway 100 16 S"},
        {"TWifiConfig", "3", "276", "sNetcardName 0 32 S", "sMac 32 32 S", "bEnable 64 4 Z", "sWifiSSID 68 32 S", "sWifiPwd 100 32 S", "bFieldEnable_AuthType 132 4 Z", "bFieldEnable_EncrypType 136 4 Z", "bFieldEnable_Channel 140 4 Z", "bFieldEnable_RSSI 144 4 Z", "sAuthType 148 32 S", "sEncrypType 180 32 S", "iChannel 212 4 I", "iRSSI 216 4 I", "bIfSetNetParam 220 4 Z", "bDhcpEnable 224 4 Z", "sIpaddr 228 16 S", "sNetmask 244 16 S", "sGateway 260 16 S"},
        {"TDevCodec", "5", "268", "iChNo 0 4 I", "bVideoMain_Enable 8 4 Z", "bAudioMain_Enable 12 4 Z", "iVideoMain_CodecId 16 4 I", "iVideoMain_Resolution 20 4 I", "iVideoMain_BitRateCtrl 24 4 I", "iVideoMain_BitRate 28 4 I", "iVideoMain_FrameRate 32 4 I", "iVideoMain_Gop 36 4 I", "iVideoMain_Quality 40 4 I", "iAudioMain_CodecId 44 4 I", "iAudioMain_BitRate 48 4 I", "iAudioMain_SampleRate 52 4 I", "iAudioMain_MaxVolume 56 4 I", "bVideoSub_Enable 60 4 Z", "bAudioSub_Enable 64 4 Z", "iVideoSub_CodecId 68 4 I", "iVideoSub_Resolution 72 4 I", "iVideoSub_BitRateCtrl 76 4 I", "iVideoSub_BitRate 80 4 I", "iVideoSub_FrameRate 84 4 I", "iVideoSub_Gop 88 4 I", "iVideoSub_Quality 92 4 I", "iAudioSub_CodecId 96 4 I", "iAudioSub_BitRate 100 4 I", "iAudioSub_SampleRate 104 4 I", "iAudioSub_MaxVolume 108 4 I"},
        {"TAlarmMotion", "6", "1724", "iChNo 0 4 I", "bIfEnable 4 4 Z", "bFuncEnable_Level 8 4 Z", "bFuncEnable_Region 12 4 Z", "bFuncEnable_Photo 16 4 Z", "bFuncEnable_Record 20 4 Z", "bFuncEnable_AlarmOut 24 4 Z", "bFuncEnable_Beep 28 4 Z", "iLevel 36 4 I", "iRegion 40 128 J", "bPhotoEnable 168 4 Z", "bRecordEnable 172 4 Z", "iRecordDelayedTime 176 4 I", "bAlarmOutEnable 180 4 Z", "iAlarmOutDelayedTime 184 4 I", "bBeepEnable 188 4 Z", "bEmailEnable 696 4 Z", "sRegion 700 1024 T"},
        {"TAlarmProbe", "7", "564", "iChNo 0 4 I", "bIfEnable 4 4 Z", "bFuncEnable_SensorType 8 4 Z", "bFuncEnable_Photo 12 4 Z", "bFuncEnable_Record 16 4 Z", "bFuncEnable_AlarmOut 20 4 Z", "bFuncEnable_Beep 24 4 Z", "iSensorType 32 4 I", "bPhotoEnable 36 4 Z", "bRecordEnable 40 4 Z", "iRecordDelayedTime 44 4 I", "bAlarmOutEnable 48 4 Z", "iAlarmOutDelayedTime 52 4 I", "bBeepEnable 56 4 Z"},
        {"TEmailConfig", "10", "808", "sEMailServerName 0 128 S", "sUserName 128 128 S", "sUserPwd 256 128 S", "bAanonymity 384 4 Z", "iPort 388 4 I", "sReceiverEMail 392 128 S", "sSendEMail 520 128 S", "sTitle 648 128 S", "bEnableSSL 800 4 Z", "bEnable 804 4 Z"},
        {"TFaceDetect", "12", "8", "iChNo 0 4 I", "bIfEnable 4 4 Z"},
        {"TDevTime", "20", "12", "iYear 0 2 I", "iMonth 2 2 I", "iDay 4 1 I", "iHour 5 1 I", "iMinute 6 1 I", "iSecond 7 1 I", "iMinsecond 8 4 I"},
        {"TSystemInfo", "24", "212", "iAlarmInChannel 0 4 I", "iAlarmOutChannel 4 4 I", "iAudioInChannel 8 4 I", "sBuildTime 12 32 S", "iCombineSwitch 44 4 I", "sDeviceRunTime 48 16 S", "iExtraChannel 64 4 I", "sHardWare 68 32 S", "sSerialNo 100 32 S", "sSoftWareVersion 132 64 S", "iTalkInChannel 196 4 I", "iTalkOutChannel 200 4 I", "iVideoInChannel 204 4 I", "iVideoOutChannel 208 4 I"},
        {"TCameraParam", "40", "12", "iChNo 0 4 I", "iIfPictureFlip 4 4 I", "bIfPictureMirror 8 4 Z"},
        {"TKeyboard", "4097", "16", "i_iKeyValue 0 4 I", "i_sReserve 4 12 S"},
    };

    /** Per class: its getters and its setters on Korven. */
    static final String[][][] METHODS = {
        {{"TIpConfig"}, {"CameraGetIpConfig"}, {"CameraSetIpConfig"}},
        {{"TWifiConfig"}, {"CameraGetWIFIConfig"}, {"CameraSetWIFIConfig"}},
        {{"TDevCodec"}, {"CameraGetDevCodec"}, {"CameraSetDevCodec"}},
        {{"TDevCode"}, {"CameraGetDevCode"}, {"CameraSetDevCode"}},
        {{"TAlarmMotion"}, {"CameraGetAlarmMotion", "CameraGetAlarmMotionEx"}, {"CameraSetAlarmMotion"}},
        {{"TAlarmProbe"}, {"CameraGetAlarmProbe", "CameraGetAlarmProbeEx"}, {"CameraSetAlarmProbe"}},
        {{"TEmailConfig"}, {"CameraGetEmailConfig"}, {"CameraSetEmailConfig"}},
        {{"TFaceDetect"}, {}, {"CameraSetFaceDetectAlarm"}},
        {{"TDevTime"}, {"CameraGetDevTime"}, {"CameraSetDevTime"}},
        {{"TSystemInfo"}, {"CameraGetCameraSystemInfo"}, {}},
        {{"TCameraParam"}, {"CameraGetCameraParam", "CameraGetCameraParamEx"}, {"CameraSetCameraParam"}},
        {{"TKeyboard"}, {}, {"CameraKeyboard"}},
    };

    static final class F {
        final String name;
        final int off;
        final int width;
        final char kind;

        F(String row) {
            String[] p = row.split(" ");
            name = p[0];
            off = Integer.parseInt(p[1]);
            width = Integer.parseInt(p[2]);
            kind = p[3].charAt(0);
        }
    }

    static String[] layout(String cls) {
        for (String[] l : LAYOUTS) {
            if (l[0].equals(cls)) {
                return l;
            }
        }
        throw new IllegalArgumentException(cls);
    }

    static F[] fields(String[] l) {
        F[] f = new F[l.length - 3];
        for (int i = 3; i < l.length; i++) {
            f[i - 3] = new F(l[i]);
        }
        return f;
    }

    static ByteBuffer le(byte[] b) {
        return ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN);
    }

    static void putNumber(byte[] rec, F f, long v) {
        ByteBuffer b = le(rec);
        if (f.width == 1) {
            rec[f.off] = (byte) v;
        } else if (f.width == 2) {
            b.putShort(f.off, (short) v);
        } else {
            b.putInt(f.off, (int) v);
        }
    }

    static void putText(byte[] rec, int off, int width, String s) {
        byte[] t = s.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(t, 0, rec, off, Math.min(t.length, width - 1));
    }

    /** A distinct number per field that fits its width (booleans alternate, nonzero true not 1). */
    static long number(F f, int i) {
        if (f.kind == 'Z') {
            return i % 2 == 0 ? i + 2 : 0;
        }
        return f.width == 1 ? 10 + i : f.width == 2 ? 2000 + i : 100000 * (i + 1) + i;
    }

    static String text(F f, int i) {
        String s = "t" + i + "-" + f.name + "-\u00e9";
        return s.length() > f.width / 2 - 1 ? s.substring(0, f.width / 2 - 1) : s;
    }

    /** The answer body of GetConfig: camera id, type, length, then the record. */
    static byte[] answer(int type, byte[] rec) {
        byte[] body = new byte[12 + rec.length];
        le(body).putInt(4, type).putInt(8, rec.length);
        System.arraycopy(rec, 0, body, 12, rec.length);
        return body;
    }

    static int call(Korven k, String method, long cam, Object o) throws Exception {
        Method m = Korven.class.getMethod(method, long.class, Object.class);
        return (Integer) m.invoke(k, cam, o);
    }

    /** A fake camera with a short call time-out, for the rows of a device that never answers. */
    static long quick;

    static void run(Korven k, long cam) throws Exception {
        KorvenHarnessCam.cam = cam;
        quick = KorvenTestHooks.fakeCameraAt(300);
        KorvenHarness.check("fake camera with a short call time-out", quick != 0);
        for (String[][] row : METHODS) {
            Class<?> cls = Class.forName("CameraChecks$" + row[0][0]);
            String[] l = layout(row[0][0]);
            int type = Integer.parseInt(l[1]);
            int size = Integer.parseInt(l[2]);
            F[] fs = fields(l);
            for (String g : row[1]) {
                getter(k, cam, g, cls, type, size, fs);
            }
            for (String s : row[2]) {
                setter(k, cam, s, cls, type, size, fs);
            }
        }
        silence(k, cam);
        texts(k, cam);
        others(k, cam);
        media(k, cam);
        talkEx(k, cam);
        customFunctions(k, cam);
        listsInRecords(k, cam);
        downloads(k, cam);
        recordSearch(k, cam);
        fileSearch(k, cam);
        fileDates(k, cam);
        recordPlan(k, cam);
        videoWidgets(k, cam);
        customBlocks(k, cam);
        ownBlocks(k, cam);
        encodeCapability(k, cam);
        alarms(k, cam);
        snapshot(k, cam);
        playback(k, cam);  // last: it stops live view
        KorvenTestHooks.scriptClear();
        KorvenTestHooks.fakeDestroy(quick);
    }

    static void getter(Korven k, long cam, String g, Class<?> cls, int type, int size, F[] fs) throws Exception {
        KorvenTestHooks.scriptClear();
        byte[] rec = new byte[size];
        for (int i = 0; i < fs.length; i++) {
            F f = fs[i];
            if (f.kind == 'S') {
                putText(rec, f.off, f.width, text(f, i));
            } else if (f.kind == 'T') {
                for (int r = 0; r < f.width / 32; r++) {
                    putText(rec, f.off + 32 * r, 32, "region " + r + " \u00e9");
                }
            } else if (f.kind != 'J') {
                putNumber(rec, f, number(f, i));
            }
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(type, rec));
        Object o = cls.getDeclaredConstructor().newInstance();
        boolean ex = g.endsWith("Ex");
        if (ex) {
            cls.getField("iChNo").setInt(o, 3);
        }
        KorvenHarness.checkEq(g + " answers", 0, call(k, g, cam, o));
        byte[] req = KorvenTestHooks.orderBody(GET_CONFIG);
        KorvenHarness.check(g + " asks for type " + type, req != null && le(req).getInt(4) == type);
        if (ex) {
            KorvenHarness.check(g + " asks for the object's channel",
                    req != null && req.length == 16 && le(req).getInt(12) == 3);
        }
        for (int i = 0; i < fs.length; i++) {
            F f = fs[i];
            Field jf = cls.getField(f.name);
            Object got = jf.get(o);
            if (f.kind == 'S') {
                KorvenHarness.check(g + " " + f.name + " = " + got, text(f, i).equals(got));
            } else if (f.kind == 'T') {
                boolean ok = got != null && Array.getLength(got) == f.width / 32;
                for (int r = 0; ok && r < f.width / 32; r++) {
                    ok = ("region " + r + " \u00e9").equals(Array.get(got, r));
                }
                KorvenHarness.check(g + " " + f.name + " texts", ok);
            } else if (f.kind == 'Z') {
                KorvenHarness.check(g + " " + f.name + " = " + got, got.equals(number(f, i) != 0));
            } else if (f.kind == 'I') {
                KorvenHarness.checkEq(g + " " + f.name, number(f, i), (Integer) got);
            }
        }
        // Errors: wrong size (object untouched), refused, no data, null camera, null object.
        Object fresh = cls.getDeclaredConstructor().newInstance();
        for (int extra : new int[] {1, -1}) {
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(type, Arrays.copyOf(rec, size + extra)));
            KorvenHarness.checkEq(g + " record of " + (size + extra) + " bytes", 4, call(k, g, cam, fresh));
        }
        KorvenHarness.check(g + " wrong size leaves the object untouched", untouched(cls, fresh, fs));
        KorvenTestHooks.scriptAnswer(GET_CONFIG, REFUSED, null);
        KorvenHarness.checkEq(g + " refused", 2, call(k, g, cam, fresh));
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(type, new byte[0]));
        KorvenHarness.checkEq(g + " no data", 3, call(k, g, cam, fresh));
        KorvenHarness.check(g + " failures leave the object untouched", untouched(cls, fresh, fs));
        KorvenHarness.checkEq(g + " null camera", 99, call(k, g, 0, fresh));
        KorvenHarness.checkEq(g + " null object", 98, call(k, g, cam, null));
    }

    static boolean untouched(Class<?> cls, Object o, F[] fs) throws Exception {
        Object fresh = cls.getDeclaredConstructor().newInstance();
        for (F f : fs) {
            Field jf = cls.getField(f.name);
            Object a = jf.get(o);
            Object b = jf.get(fresh);
            if (a == null ? b != null : !a.equals(b)) {
                return false;
            }
        }
        return true;
    }

    /**
     * The records whose setters keep device settings no Java field holds: per type, whether the
     * read names the object's channel, then the [from, to) byte ranges of those settings (the
     * alarms' time-section flag and week table, the e-mail schedule).
     */
    static final int[][] KEPT = {
        {6, 1, 32, 36, 192, 696},
        {7, 1, 28, 32, 60, 564},
        {10, 0, 776, 800},
    };

    static int[] kept(int type) {
        for (int[] r : KEPT) {
            if (r[0] == type) {
                return r;
            }
        }
        return null;
    }

    /** A device's record with no zero byte (what a device holds and a setter must not lose). */
    static byte[] deviceRecord(int size) {
        byte[] rec = new byte[size];
        for (int i = 0; i < size; i++) {
            rec[i] = (byte) (0x41 + i % 53);
        }
        return rec;
    }

    static void setter(Korven k, long cam, String s, Class<?> cls, int type, int size, F[] fs) throws Exception {
        KorvenTestHooks.scriptClear();
        int[] keep = kept(type);
        byte[] device = deviceRecord(size);
        if (keep != null) {
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(type, device));
        }
        Object o = cls.getDeclaredConstructor().newInstance();
        // The object's fields over the device's record (over zeros where the setter reads nothing).
        byte[] want = keep != null ? device.clone() : new byte[size];
        byte[] overZeros = new byte[size];
        int channel = 0;
        for (int i = 0; i < fs.length; i++) {
            F f = fs[i];
            Field jf = cls.getField(f.name);
            if (f.kind == 'S') {
                jf.set(o, text(f, i));
                Arrays.fill(want, f.off, f.off + f.width, (byte) 0);
                putText(want, f.off, f.width, text(f, i));
                putText(overZeros, f.off, f.width, text(f, i));
            } else if (f.kind == 'J') {
                long[] words = new long[f.width / 4];
                for (int w = 0; w < words.length; w++) {
                    words[w] = 0x80000000L + 1000 * w + i;
                    le(want).putInt(f.off + 4 * w, (int) words[w]);
                    le(overZeros).putInt(f.off + 4 * w, (int) words[w]);
                }
                jf.set(o, words);
            } else if (f.kind == 'Z') {
                jf.setBoolean(o, number(f, i) != 0);
                putNumber(want, f, number(f, i) != 0 ? 1 : 0);
                putNumber(overZeros, f, number(f, i) != 0 ? 1 : 0);
            } else if (f.kind == 'I') {
                jf.setInt(o, (int) number(f, i));
                putNumber(want, f, number(f, i));
                putNumber(overZeros, f, number(f, i));
                if (f.name.equals("iChNo")) {
                    channel = (int) number(f, i);
                }
            }
        }
        KorvenHarness.checkEq(s + " accepted", 0, call(k, s, cam, o));
        byte[] body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check(s + " sends type " + type + " and " + size + " bytes",
                body != null && body.length == 12 + size && le(body).getInt(4) == type && le(body).getInt(8) == size);
        KorvenHarness.check(s + " sends the Java-built record",
                body != null && Arrays.equals(want, Arrays.copyOfRange(body, 12, body.length)));
        if (keep != null) {
            byte[] req = KorvenTestHooks.orderBody(GET_CONFIG);
            KorvenHarness.check(s + " reads the device's record first" + (keep[1] != 0 ? " for the object's channel" : ""),
                    req != null && le(req).getInt(4) == type
                    && (keep[1] != 0 ? req.length == 16 && le(req).getInt(12) == channel : req.length == 12));
            boolean same = body != null;
            for (int r = 2; same && r < keep.length; r += 2) {
                same = Arrays.equals(Arrays.copyOfRange(device, keep[r], keep[r + 1]),
                        Arrays.copyOfRange(body, 12 + keep[r], 12 + keep[r + 1]));
            }
            KorvenHarness.check(s + " keeps the device's schedule", same);
            // The read: empty or of the wrong size, nothing sent; refused (a device that does not
            // read the type), the object's fields over zeros.
            Object[][] reads = {
                {"empty", 0, answer(type, new byte[0]), 3},
                {"short", 0, answer(type, Arrays.copyOf(device, size - 1)), 4},
                {"long", 0, answer(type, Arrays.copyOf(device, size + 1)), 4},
                {"refused", REFUSED, null, 0},
            };
            for (Object[] row : reads) {
                KorvenTestHooks.scriptClear();
                KorvenTestHooks.scriptAnswer(GET_CONFIG, (Integer) row[1], (byte[]) row[2]);
                KorvenHarness.checkEq(s + " when the read came back " + row[0], (Integer) row[3], call(k, s, cam, o));
                body = KorvenTestHooks.orderBody(SET_CONFIG);
                if ((Integer) row[3] != 0) {
                    KorvenHarness.check(s + " sends nothing when the read came back " + row[0], body == null);
                } else {
                    KorvenHarness.check(s + " sends the fields over zeros when the read is refused",
                            body != null && Arrays.equals(overZeros, Arrays.copyOfRange(body, 12, body.length)));
                }
            }
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(type, device));
        }
        KorvenTestHooks.scriptAnswer(SET_CONFIG, 5, null);
        KorvenHarness.check(s + " refused is a failure", call(k, s, cam, o) != 0);
        // An incomplete object (a class without the record's fields) or none: 98, nothing asked or sent.
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq(s + " incomplete object", 98, call(k, s, cam, new TFaceDetectOnly()));
        KorvenHarness.checkEq(s + " null object", 98, call(k, s, cam, null));
        KorvenHarness.check(s + " sends nothing for an incomplete object",
                KorvenTestHooks.orderBody(SET_CONFIG) == null && KorvenTestHooks.orderBody(GET_CONFIG) == null);
        KorvenHarness.checkEq(s + " null camera", 99, call(k, s, 0, o));
    }

    /** Holds only the channel: incomplete for every record (the face detection one has bIfEnable). */
    public static class TFaceDetectOnly {
        public int iChNo;
    }

    /**
     * A device that never answers (on the camera with the short call time-out): a getter reports
     * it as refused, the widget getter as -2, a search as no list, a setter as a failure.
     */
    static void silence(Korven k, long cam) throws Exception {
        KorvenTestHooks.scriptClear();
        KorvenTestHooks.scriptDrop(GET_CONFIG, true);
        KorvenTestHooks.scriptDrop(SET_CONFIG, true);
        KorvenTestHooks.scriptDrop(772, true);
        KorvenHarness.checkEq("CameraGetDevTime without an answer", 2, k.CameraGetDevTime(quick, new TDevTime()));
        KorvenHarness.checkEq("CameraGetVideoWidgetAttribute without an answer", -2,
                k.CameraGetVideoWidgetAttribute(quick, new TVideoWidgetAttribute()));
        TDevTime t = new TDevTime();
        KorvenHarness.check("CameraSetDevTime without an answer", k.CameraSetDevTime(quick, t) != 0);
        KorvenHarness.checkEq("CameraQueryFileDateRange without an answer", 0,
                k.CameraQueryFileDateRange(quick, 0, 0, 0, 0, t, t));
        // Custom functions (order 656): the widget-like style, the object style.
        KorvenTestHooks.scriptDrop(656, true);
        KorvenHarness.checkEq("CameraDownloadNewVersion without an answer", -2, k.CameraDownloadNewVersion(quick));
        KorvenHarness.check("CameraStartUploadMp3File without an answer",
                k.CameraStartUploadMp3File(quick, "c.mp3", new TUploadInfo()) == null);
        KorvenTestHooks.scriptClear();
    }

    /**
     * Texts a setter sends: UTF-8 of the Java text, cut below the field's width without splitting
     * a character; texts with characters beyond the Basic Multilingual Plane or U+0000 as well.
     */
    static void texts(Korven k, long cam) {
        String[][] rows = {
            // Java text of sNetcardName (32 bytes), then of sIpaddr (16 bytes)
            {"eth\uD83D\uDE00x", "10.0.0.1"},
            {"a\u0000b", "192.168.100.100\u00e9"},
            {"\u00e9".repeat(16), "123456789012345\uD83D\uDE00"},
            {"", "\u4e2d\u6587"},
        };
        for (String[] row : rows) {
            KorvenTestHooks.scriptClear();
            TIpConfig c = new TIpConfig();
            c.sNetcardName = row[0];
            c.sMac = "m";
            c.sIpaddr = row[1];
            c.sNetmask = "";
            c.sGateway = "";
            KorvenHarness.checkEq("CameraSetIpConfig texts " + row[0], 0, k.CameraSetIpConfig(cam, c));
            byte[] body = KorvenTestHooks.orderBody(SET_CONFIG);
            boolean ok = body != null && body.length == 12 + 116;
            for (Object[] f : new Object[][] {{row[0], 0, 32}, {row[1], 68, 16}}) {
                int width = (Integer) f[2];
                // A character the cut would split is left out whole.
                String t = (String) f[0];
                while (t.getBytes(StandardCharsets.UTF_8).length > width - 1) {
                    t = t.substring(0, t.offsetByCodePoints(0, t.codePointCount(0, t.length()) - 1));
                }
                byte[] want = Arrays.copyOf(t.getBytes(StandardCharsets.UTF_8), width);
                int off = 12 + (Integer) f[1];
                ok = ok && Arrays.equals(want, Arrays.copyOfRange(body, off, off + want.length));
            }
            KorvenHarness.check("CameraSetIpConfig sends the UTF-8 of " + row[0] + " / " + row[1], ok);
        }
    }

    static void others(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        // Type 21: the channel count is the word at 176.
        byte[] info = new byte[212];
        le(info).putInt(176, 9);
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(21, info));
        KorvenHarness.checkEq("CameraGetDevChNum", 9, k.CameraGetDevChNum(cam));
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(21, new byte[211]));
        KorvenHarness.checkEq("CameraGetDevChNum short record", 0, k.CameraGetDevChNum(cam));
        KorvenHarness.checkEq("CameraGetDevChNum null camera", 0, k.CameraGetDevChNum(0));

        // Type 22: one title read; one title replaced, the others sent back as they were.
        byte[] names = new byte[4100];
        for (int ch = 0; ch < 64; ch++) {
            putText(names, 4 + 64 * ch, 64, "channel " + ch);
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(22, names));
        KorvenHarness.check("CameraGetChName 5", "channel 5".equals(k.CameraGetChName(cam, 5)));
        KorvenHarness.check("CameraGetChName 63", "channel 63".equals(k.CameraGetChName(cam, 63)));
        KorvenHarness.check("CameraGetChName 64", k.CameraGetChName(cam, 64) == null);
        KorvenHarness.check("CameraGetChName -1", k.CameraGetChName(cam, -1) == null);
        KorvenHarness.check("CameraGetChName null camera", k.CameraGetChName(0, 5) == null);
        KorvenHarness.checkEq("CameraSetChName", 1, k.CameraSetChName(cam, 5, "porch \u00e9"));
        byte[] want = names.clone();
        Arrays.fill(want, 4 + 64 * 5, 4 + 64 * 6, (byte) 0);
        putText(want, 4 + 64 * 5, 64, "porch \u00e9");
        byte[] body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraSetChName sends the titles with one replaced",
                body != null && Arrays.equals(want, Arrays.copyOfRange(body, 12, body.length)));
        KorvenHarness.checkEq("CameraSetChName channel 64", 98, k.CameraSetChName(cam, 64, "x"));
        KorvenHarness.checkEq("CameraSetChName null camera", 99, k.CameraSetChName(0, 5, "x"));
        KorvenTestHooks.scriptAnswer(GET_CONFIG, REFUSED, null);
        KorvenHarness.checkEq("CameraSetChName titles refused", 2, k.CameraSetChName(cam, 5, "x"));

        // Type 61: the storage number is the record.
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq("CameraFormateStorage", 1, k.CameraFormateStorage(cam, 2));
        body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraFormateStorage sends type 61 and the storage number",
                body != null && body.length == 16 && le(body).getInt(4) == 61 && le(body).getInt(12) == 2);
        NewAllStreamParser p = new NewAllStreamParser();
        KorvenHarness.checkEq("CameraFormatStorage", 0, p.CameraFormatStorage(cam, 1));
        KorvenTestHooks.scriptAnswer(SET_CONFIG, 5, null);
        KorvenHarness.checkEq("CameraFormateStorage refused", 0, k.CameraFormateStorage(cam, 2));
        KorvenHarness.check("CameraFormatStorage refused", p.CameraFormatStorage(cam, 1) != 0);
        KorvenHarness.checkEq("CameraFormateStorage null camera", 0, k.CameraFormateStorage(0, 2));
        KorvenHarness.checkEq("CameraFormatStorage null camera", 99, p.CameraFormatStorage(0, 1));
    }

    interface Call {
        int run(long cam);
    }

    /** The last order with this code, waiting for it (orders posted without waiting arrive later). */
    static byte[] waitOrder(int code) {
        long until = System.currentTimeMillis() + 5000;
        byte[] b = KorvenTestHooks.orderBody(code);
        while (b == null && System.currentTimeMillis() < until) {
            Thread.yield();
            b = KorvenTestHooks.orderBody(code);
        }
        return b;
    }

    static int i32(byte[] b, int off) {
        return b == null || b.length < off + 4 ? Integer.MIN_VALUE : le(b).getInt(off);
    }

    /**
     * Methods answering in the signed style (1, -1) and their orders: success, refusal (the
     * device answers 5), a null camera, and the words the order carries from offset 4.
     */
    static void media(Korven k, long cam) throws Exception {
        Object[][] signed = {
            // name, order, call, words expected at 4, 8, ...
            {"CameraCtrlMediaStream", 592, (Call) c -> k.CameraCtrlMediaStream(c, 2, 1), null},
            {"CameraStartTalk codec 21 as 30", 560, (Call) c -> k.CameraStartTalk(c, 21, 16, 8000, 0), new int[] {30, 16, 8000}},
            // codec, rate, bits, bit rate 0, one channel, talk channel, mode, extra length
            {"CameraStartTalkV2", 564, (Call) c -> k.CameraStartTalkV2(c, 2, 3, new byte[] {7, 8, 9, 10}, 1, 14, 16, 8000),
                new int[] {14, 8000, 16, 0, 1, 1, 2, 3}},
            {"CameraStartTalkV2 plain as StartTalk", 560, (Call) c -> k.CameraStartTalkV2(c, 0, 0, null, 0, 21, 16, 8000),
                new int[] {30, 16, 8000}},
            {"CtrlTalkEx", 563, (Call) c -> k.CtrlTalkEx(c, 1, 2), new int[] {1, 2}},
            {"CameraStartGetAlarmInfo", 576, (Call) c -> k.CameraStartGetAlarmInfo(c), new int[] {}},
            {"CameraStopGetAlarmInfo", 577, (Call) c -> k.CameraStopGetAlarmInfo(c), new int[] {}},
            // Last: it pauses the stream (resumed below), and the talk orders need it running.
            {"CameraPlayControl", 549, (Call) c -> k.CameraPlayControl(c, 1, 77), new int[] {1, 77}},
        };
        for (Object[] row : signed) {
            String name = (String) row[0];
            int order = (Integer) row[1];
            Call call = (Call) row[2];
            KorvenTestHooks.scriptClear();
            KorvenHarness.checkEq(name, 1, call.run(cam));
            byte[] body = KorvenTestHooks.orderBody(order);
            KorvenHarness.check(name + " sends order " + order, body != null);
            int[] words = (int[]) row[3];
            for (int i = 0; words != null && i < words.length; i++) {
                KorvenHarness.checkEq(name + " word " + i, words[i], i32(body, 4 + 4 * i));
            }
            KorvenTestHooks.scriptAnswer(order, 5, null);
            KorvenHarness.checkEq(name + " refused", -1, call.run(cam));
            KorvenHarness.checkEq(name + " null camera", -1, call.run(0));
        }
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq("CameraPlayControl resume", 1, k.CameraPlayControl(cam, 2, 0));
        k.CameraStartTalkV2(cam, 2, 3, new byte[] {7, 8, 9, 10}, 1, 14, 16, 8000);
        byte[] v2 = KorvenTestHooks.orderBody(564);
        KorvenHarness.check("CameraStartTalkV2 sends len bytes of the extra data", v2 != null && v2.length == 39
                && v2[36] == 7 && v2[37] == 8 && v2[38] == 9);
        // PTZ is posted without waiting for the answer: the order, and a null camera.
        KorvenHarness.checkEq("CameraPtzControl", 1, k.CameraPtzControl(cam, 21, 3, 4, 5));
        byte[] ptz = waitOrder(530);
        KorvenHarness.check("CameraPtzControl sends command and parameters", ptz != null && i32(ptz, 4) == 21
                && i32(ptz, 8) == 3 && i32(ptz, 12) == 4 && i32(ptz, 16) == 5);
        KorvenHarness.checkEq("CameraPtzControl null camera", -1, k.CameraPtzControl(0, 21, 3, 4, 5));
        KorvenHarness.checkEq("CameraRequForceIFrame", 1, k.CameraRequForceIFrame(cam));
        KorvenHarness.checkEq("CameraRequForceIFrame null camera", -1, k.CameraRequForceIFrame(0));
        KorvenHarness.checkEq("CameraStopTalk", 1, k.CameraStopTalk(cam));
        KorvenHarness.check("CameraStopTalk sends order 561", KorvenTestHooks.orderBody(561) != null);
        KorvenHarness.checkEq("CameraStopTalk null camera", -1, k.CameraStopTalk(0));

        // Rows with codes of their own: success, refusal, null camera.
        NewAllStreamParser p = new NewAllStreamParser();
        Object[][] own = {
            // name, order, call, success, null camera, refused (null: any nonzero)
            {"CameraOnlyIFrame", 593, (Call) c -> p.CameraOnlyIFrame(c, 1), 0, 99, 1},
            {"CameraSwitchChannel", 532, (Call) c -> k.CameraSwitchChannel(c, 2, 1), 0, 99, null},
            {"CameraSetVQLevel", 536, (Call) c -> p.CameraSetVQLevel(c, 4), 1, -99, 0},
            {"CameraPlayBackSpeedControl", 551, (Call) c -> k.CameraPlayBackSpeedControl(c, 2, 3), 0, -99, null},
            {"CameraComOpen", 641, (Call) c -> k.CameraComOpen(c, 1, 9600, 8, 0, 1, 0), 0, 110, null},
            {"CameraComClose", 642, (Call) c -> k.CameraComClose(c, 1, 0), 0, 110, 0},
            {"CameraSetDevPassword", 640, (Call) c -> k.CameraSetDevPassword(c, "admin", "old", "new"), 1, 0, null},
        };
        for (Object[] row : own) {
            String name = (String) row[0];
            int order = (Integer) row[1];
            Call call = (Call) row[2];
            KorvenTestHooks.scriptClear();
            KorvenHarness.checkEq(name, (Integer) row[3], call.run(cam));
            KorvenHarness.check(name + " sends order " + order, KorvenTestHooks.orderBody(order) != null);
            KorvenTestHooks.scriptAnswer(order, 5, null);
            int refused = call.run(cam);
            if (row[5] == null) {
                KorvenHarness.check(name + " refused is a failure (" + refused + ")",
                        refused != 0 && refused != (Integer) row[3]);
            } else {
                KorvenHarness.checkEq(name + " refused", (Integer) row[5], refused);
            }
            KorvenHarness.checkEq(name + " null camera", (Integer) row[4], call.run(0));
        }
        KorvenTestHooks.scriptClear();
        k.CameraSetDevPassword(cam, "admin", "old", "new");
        byte[] pwd = KorvenTestHooks.orderBody(640);
        KorvenHarness.check("CameraSetDevPassword sends the three texts", pwd != null && pwd.length >= 100
                && new String(pwd, 4, 5, StandardCharsets.UTF_8).equals("admin") && pwd[36] == 'o' && pwd[68] == 'n');
        k.CameraSwitchChannel(cam, 2, 1);
        byte[] sw = KorvenTestHooks.orderBody(532);
        KorvenHarness.check("CameraSwitchChannel sends channel and stream",
                sw != null && sw.length >= 8 && le(sw).getShort(4) == 2 && le(sw).getShort(6) == 1);

        // Channel and stream.
        byte[] ans = new byte[8];
        le(ans).putShort(4, (short) 3).putShort(6, (short) 1);
        KorvenTestHooks.scriptAnswer(533, 0, ans);
        TChInfo info = new TChInfo();
        KorvenHarness.checkEq("CameraQueryChInfo", 1, k.CameraQueryChInfo(cam, info));
        KorvenHarness.check("CameraQueryChInfo fields", info.iChNo == 3 && info.streamtype == 1);
        KorvenTestHooks.scriptAnswer(533, 5, null);
        KorvenHarness.checkEq("CameraQueryChInfo refused", 0, k.CameraQueryChInfo(cam, info));
        KorvenHarness.checkEq("CameraQueryChInfo null camera", 99, k.CameraQueryChInfo(0, info));

        // The current level.
        byte[] level = new byte[8];
        le(level).putInt(4, 6);
        KorvenTestHooks.scriptAnswer(535, 0, level);
        KorvenHarness.checkEq("CameraGetVQLevel", 6, p.CameraGetVQLevel(cam));
        KorvenTestHooks.scriptAnswer(535, 5, null);
        KorvenHarness.checkEq("CameraGetVQLevel refused", -2, p.CameraGetVQLevel(cam));
        KorvenHarness.checkEq("CameraGetVQLevel null camera", -99, p.CameraGetVQLevel(0));
        vqCapList(p, cam);

        // Data sent down: the bytes of the array, never more than it holds.
        KorvenTestHooks.scriptClear();
        byte[] voc = new byte[320];
        for (int i = 0; i < voc.length; i++) {
            voc[i] = (byte) (i * 7);
        }
        KorvenHarness.checkEq("CameraSendVocData", 1, k.CameraSendVocData(cam, voc, 320, 0));
        byte[] media = waitOrder(672);
        KorvenHarness.check("CameraSendVocData sends the data", media != null && media.length >= 320
                && Arrays.equals(voc, Arrays.copyOfRange(media, media.length - 320, media.length)));
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq("CameraSendMedia", 1, k.CameraSendMedia(cam, 0, 1, voc, 100, 0));
        media = waitOrder(672);
        KorvenHarness.check("CameraSendMedia sends the data", media != null && media.length >= 100
                && Arrays.equals(Arrays.copyOf(voc, 100), Arrays.copyOfRange(media, media.length - 100, media.length)));
        KorvenHarness.checkEq("CameraComSendData", 0, k.CameraComSendData(cam, 1, 0, voc, 10));
        byte[] com = KorvenTestHooks.orderBody(643);
        KorvenHarness.check("CameraComSendData sends port, length and data", com != null && com.length == 26
                && i32(com, 4) == 1 && i32(com, 12) == 10
                && Arrays.equals(Arrays.copyOf(voc, 10), Arrays.copyOfRange(com, 16, 26)));
        KorvenTestHooks.scriptClear();
        byte[] voc2 = new byte[4];
        Object[][] wrong = {
            {"CameraSendVocData length beyond the array", -1, (Call) c -> k.CameraSendVocData(c, voc, 321, 0)},
            {"CameraSendVocData negative length", -1, (Call) c -> k.CameraSendVocData(c, voc, -1, 0)},
            {"CameraSendVocData null data", -1, (Call) c -> k.CameraSendVocData(c, null, 0, 0)},
            {"CameraSendVocData null camera", -1, (Call) c -> k.CameraSendVocData(0, voc, 320, 0)},
            {"CameraSendMedia length beyond the array", -1, (Call) c -> k.CameraSendMedia(c, 0, 1, voc, 321, 0)},
            {"CameraSendMedia null camera", -1, (Call) c -> k.CameraSendMedia(0, 0, 1, voc, 10, 0)},
            {"CameraStartTalkV2 length beyond the array", -1, (Call) c -> k.CameraStartTalkV2(c, 2, 5, voc2, 0, 14, 16, 8000)},
            {"CameraStartTalkV2 negative length", -1, (Call) c -> k.CameraStartTalkV2(c, 2, -1, voc2, 0, 14, 16, 8000)},
            {"CameraStartTalkV2 length without data", -1, (Call) c -> k.CameraStartTalkV2(c, 2, 4, null, 0, 14, 16, 8000)},
            {"CameraComSendData length beyond the array", 111, (Call) c -> k.CameraComSendData(c, 1, 0, voc, 321)},
            {"CameraComSendData null data", 111, (Call) c -> k.CameraComSendData(c, 1, 0, null, 10)},
            {"CameraComSendData empty data", 112, (Call) c -> k.CameraComSendData(c, 1, 0, voc, 0)},
            {"CameraComSendData null camera", 110, (Call) c -> k.CameraComSendData(0, 1, 0, voc, 10)},
        };
        for (Object[] row : wrong) {
            KorvenHarness.checkEq((String) row[0], (Integer) row[1], ((Call) row[2]).run(cam));
        }
        KorvenHarness.check("wrong lengths send nothing", KorvenTestHooks.orderBody(672) == null
                && KorvenTestHooks.orderBody(643) == null && KorvenTestHooks.orderBody(564) == null);

        // A device that never answers, once per convention (after the call time-out).
        KorvenTestHooks.scriptDrop(592, true);
        KorvenHarness.checkEq("CameraCtrlMediaStream without an answer", -1, k.CameraCtrlMediaStream(quick, 2, 1));
        KorvenTestHooks.scriptDrop(592, false);
        KorvenTestHooks.scriptDrop(535, true);
        KorvenHarness.checkEq("CameraGetVQLevel without an answer", -2, p.CameraGetVQLevel(quick));
        KorvenTestHooks.scriptDrop(535, false);
    }

    /**
     * Eight levels with 15-character names full of quotes and backslashes and the largest
     * values: the text must be one JSON document python's json reads back to the same values.
     */
    static void vqCapList(NewAllStreamParser p, long cam) throws Exception {
        byte[] ans = new byte[232];
        ByteBuffer b = le(ans);
        b.putInt(4, 8);
        String[] names = new String[8];
        for (int i = 0; i < 8; i++) {
            StringBuilder sb = new StringBuilder();
            for (int c = 0; c < 14; c++) {
                sb.append(c % 2 == 0 ? '"' : '\\');
            }
            names[i] = sb.append((char) ('0' + i)).toString();
            int off = 8 + 28 * i;
            byte[] t = names[i].getBytes(StandardCharsets.UTF_8);
            System.arraycopy(t, 0, ans, off, 15);
            b.putInt(off + 16, i == 0 ? Integer.MIN_VALUE : Integer.MAX_VALUE - i);
            b.putShort(off + 20, (short) 0xFFFF).putShort(off + 22, (short) (0xFFFF - i));
            b.putShort(off + 24, (short) 0xFFFE).putShort(off + 26, (short) (1000 + i));
        }
        KorvenTestHooks.scriptAnswer(534, 0, ans);
        String text = p.CameraGetVQCapList(cam);
        StringBuilder want = new StringBuilder("8");
        for (int i = 0; i < 8; i++) {
            want.append('|').append(names[i]).append('|').append(i == 0 ? Integer.MIN_VALUE : Integer.MAX_VALUE - i)
                    .append('|').append(65535).append('|').append(65535 - i).append('|').append(65534).append('|')
                    .append(1000 + i);
        }
        String py = "import json,sys\n"
                + "d=json.loads(sys.stdin.read())\n"
                + "out=[d['iLevelNum']]\n"
                + "for l in d['LevelList']:\n"
                + "  out+= [l['sLevelName'],l['iLevelValue'],l['usWidth'],l['usHeight'],l['usFrameRate'],l['usBitRate']]\n"
                + "sys.stdout.write('|'.join(out))\n";
        String got = null;
        if (text != null) {
            Process proc = new ProcessBuilder("python3", "-c", py).redirectErrorStream(true).start();
            proc.getOutputStream().write(text.getBytes(StandardCharsets.UTF_8));
            proc.getOutputStream().close();
            got = new String(proc.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            proc.waitFor();
        }
        KorvenHarness.check("CameraGetVQCapList is JSON with every level (" + got + ")", want.toString().equals(got));
        KorvenTestHooks.scriptAnswer(534, 5, null);
        KorvenHarness.check("CameraGetVQCapList refused", p.CameraGetVQCapList(cam) == null);
        KorvenHarness.check("CameraGetVQCapList null camera", p.CameraGetVQCapList(0) == null);
    }

    public static class TChInfo {
        public int iChNo;
        public int streamtype;
    }

    static void customFunctions(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        byte[] data = "answer \u00e9".getBytes(StandardCharsets.UTF_8);
        byte[] ans = new byte[12 + data.length];
        le(ans).putInt(4, 700).putInt(8, data.length);
        System.arraycopy(data, 0, ans, 12, data.length);
        KorvenTestHooks.scriptAnswer(656, 0, ans);
        KorvenHarness.check("CallCustomFunc answer", Arrays.equals(data, k.CallCustomFunc(cam, 700, "in\u00e9")));
        byte[] body = KorvenTestHooks.orderBody(656);
        byte[] in = "in\u00e9".getBytes(StandardCharsets.UTF_8);
        KorvenHarness.check("CallCustomFunc sends function and input", body != null && i32(body, 4) == 700
                && i32(body, 8) == in.length && Arrays.equals(in, Arrays.copyOfRange(body, 12, body.length)));
        KorvenHarness.checkEq("CallCustomFuncEx", 1, k.CallCustomFuncEx(cam, 700, "x"));
        KorvenHarness.check("CallCustomFuncData", Arrays.equals(data, k.CallCustomFuncData()));
        com.stream.CustomFuncResult r = k.CallCustomFuncExEx(cam, 700, null);
        KorvenHarness.check("CallCustomFuncExEx", r != null && r.iRet == 0 && "answer \u00e9".equals(r.sData));
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.check("CallCustomFunc refused", k.CallCustomFunc(cam, 700, "x") == null);
        KorvenHarness.checkEq("CallCustomFuncEx refused", -1, k.CallCustomFuncEx(cam, 700, "x"));
        KorvenHarness.check("CallCustomFuncData after a refusal", k.CallCustomFuncData() == null);
        r = k.CallCustomFuncExEx(cam, 700, "x");
        KorvenHarness.check("CallCustomFuncExEx refused", r != null && r.iRet != 0 && r.sData == null);
        KorvenHarness.check("CallCustomFunc null camera", k.CallCustomFunc(0, 700, "x") == null);
        KorvenHarness.checkEq("CallCustomFuncEx null camera", -1, k.CallCustomFuncEx(0, 700, "x"));
        KorvenHarness.check("CallCustomFuncExEx null camera", k.CallCustomFuncExEx(0, 700, "x") == null);
    }

    public static class TWifiAp {
        public String sSSID;
        public String sAuthType;
        public String sEncrypType;
        public int iChannel;
        public int iRSSI;
    }

    public static class TDevStorage {
        public int iStorageNum;
        public com.Player.Source.TDevSdcardInfo[] tDevSdardInfo;
    }

    static byte[] apList(int count, int entries) {
        byte[] b = new byte[4 + 104 * entries];
        le(b).putInt(0, count);
        for (int i = 0; i < entries; i++) {
            putText(b, 4 + 104 * i, 32, "ssid" + i);
            putText(b, 4 + 104 * i + 32, 32, "WPA2");
            putText(b, 4 + 104 * i + 64, 32, "AES");
            le(b).putInt(4 + 104 * i + 96, i + 1).putInt(4 + 104 * i + 100, -40 - i);
        }
        return b;
    }

    /** Counts in answers come from the device: checked against the answer and the kept room. */
    static void listsInRecords(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        Object[][] aps = {
            // count, entries in the answer, result, kept
            {3, 3, 3}, {60, 60, 50}, {4, 3, 0}, {-1, 3, 0}, {0, 0, 0},
        };
        for (Object[] row : aps) {
            int count = (Integer) row[0];
            int entries = (Integer) row[1];
            byte[] rec = apList(count, entries);
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(4, rec));
            int got = k.CameraSearchWifiAp(cam);
            KorvenHarness.checkEq("CameraSearchWifiAp count " + count + " in " + entries + " entries", (Integer) row[2], got);
            TWifiAp ap = new TWifiAp();
            KorvenHarness.check("CLTGetWifiApInfo past the kept ones", k.CLTGetWifiApInfo(got, ap) == null);
            if (got > 0) {
                Object r = k.CLTGetWifiApInfo(got - 1, ap);
                KorvenHarness.check("CLTGetWifiApInfo last", r == ap && ("ssid" + (got - 1)).equals(ap.sSSID)
                        && "WPA2".equals(ap.sAuthType) && "AES".equals(ap.sEncrypType) && ap.iChannel == got
                        && ap.iRSSI == -40 - (got - 1));
            }
        }
        KorvenHarness.check("CLTGetWifiApInfo -1", k.CLTGetWifiApInfo(-1, new TWifiAp()) == null);
        KorvenHarness.checkEq("CameraSearchWifiAp null camera", 0, k.CameraSearchWifiAp(0));

        Object[][] storages = {
            // count, result
            {2, 0}, {16, 0}, {17, 4}, {-1, 4},
        };
        for (Object[] row : storages) {
            int count = (Integer) row[0];
            byte[] rec = new byte[196];
            le(rec).putInt(0, count);
            for (int i = 0; i < 16; i++) {
                le(rec).putInt(4 + 12 * i, i + 1).putInt(8 + 12 * i, 1000 * (i + 1)).putInt(12 + 12 * i, 10 * i);
            }
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(60, rec));
            TDevStorage st = new TDevStorage();
            KorvenHarness.checkEq("CameraGetDevStorage count " + count, (Integer) row[1], k.CameraGetDevStorage(cam, st));
            if ((Integer) row[1] == 0) {
                boolean ok = st.iStorageNum == count && st.tDevSdardInfo != null && st.tDevSdardInfo.length == count;
                for (int i = 0; ok && i < count; i++) {
                    ok = st.tDevSdardInfo[i].iSerialNo == i + 1 && st.tDevSdardInfo[i].dwStorageSize == 1000 * (i + 1)
                            && st.tDevSdardInfo[i].dwRemainSize == 10 * i;
                }
                KorvenHarness.check("CameraGetDevStorage entries of " + count, ok);
            } else {
                KorvenHarness.check("CameraGetDevStorage count " + count + " leaves the object untouched",
                        st.iStorageNum == 0 && st.tDevSdardInfo == null);
            }
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(60, new byte[195]));
        KorvenHarness.checkEq("CameraGetDevStorage wrong size", 4, k.CameraGetDevStorage(cam, new TDevStorage()));
        KorvenHarness.checkEq("CameraGetDevStorage null camera", 99, k.CameraGetDevStorage(0, new TDevStorage()));
        for (int count : new int[] {3, 17}) {
            byte[] rec = new byte[196];
            le(rec).putInt(0, count);
            for (int i = 0; i < 16; i++) {
                le(rec).putInt(4 + 12 * i, i + 1).putInt(8 + 12 * i, 1000 * (i + 1)).putInt(12 + 12 * i, 10 * i);
            }
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(60, rec));
            TStorageSize ss = new TStorageSize();
            int r = new NewAllStreamParser().CameraQueryStorageSize(cam, ss);
            if (count == 3) {
                KorvenHarness.checkEq("CameraQueryStorageSize", 0, r);
                KorvenHarness.check("CameraQueryStorageSize arrays", ss.iStorageNum == 3
                        && Arrays.equals(new int[] {1, 2, 3}, ss.iSerialNo)
                        && Arrays.equals(new int[] {1000, 2000, 3000}, ss.iStorageSize)
                        && Arrays.equals(new int[] {0, 10, 20}, ss.iRemainSize));
            } else {
                KorvenHarness.checkEq("CameraQueryStorageSize count 17", 4, r);
                KorvenHarness.check("CameraQueryStorageSize count 17 leaves the object", ss.iSerialNo == null);
            }
        }
        KorvenHarness.checkEq("CameraQueryStorageSize null camera", 99,
                new NewAllStreamParser().CameraQueryStorageSize(0, new TStorageSize()));
        KorvenHarness.checkEq("CameraQueryCfgMotionDetect", 0, new NewAllStreamParser().CameraQueryCfgMotionDetect(cam));
    }

    /** A download's id stays in the binding: start, frames, state, percentage, stop. */
    static void downloads(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        TDevTime from = new TDevTime();
        from.iYear = 2026;
        from.iMonth = 12;
        from.iDay = 14;
        from.iHour = 8;
        TDevTime to = new TDevTime();
        to.iYear = 2026;
        to.iMonth = 12;
        to.iDay = 14;
        to.iHour = 9;
        byte[] start = new byte[164];
        le(start).putInt(160, 0x1234);
        KorvenTestHooks.scriptAnswer(608, 0, start);
        KorvenHarness.checkEq("CameraRecFileStartDown", 1, k.CameraRecFileStartDown(cam, "rec/a.mp4", 1, from, to));
        byte[] body = KorvenTestHooks.orderBody(608);
        KorvenHarness.check("CameraRecFileStartDown sends the file and the times", body != null && body.length == 164
                && new String(body, 4, 9, StandardCharsets.UTF_8).equals("rec/a.mp4") && i32(body, 132) == 1
                && le(body).getShort(136) == 2026 && body[141] == 8 && body[153] == 9);
        com.stream.TMediaFrameInfo info = new com.stream.TMediaFrameInfo();
        KorvenHarness.check("CameraRecFileGetFrame before any frame", k.CameraRecFileGetFrame(cam, 0, info) == null);
        KorvenTestHooks.pushDownload(cam, 0x1234, 3, 100, 2, 40);
        KorvenTestHooks.pushDownload(cam, 0x9999, 1, 10, 3, 90);  // another download's frames stay out
        for (int i = 0; i < 3; i++) {
            byte[] f = k.CameraRecFileGetFrame(cam, 5000, info);
            boolean ok = f != null && f.length == 100 && info.iLen == 100 && info.iPTS == 40 * i && info.nParam1 == 11;
            for (int b = 0; ok && b < 100; b++) {
                ok = f[b] == (byte) (b + i);
            }
            KorvenHarness.check("CameraRecFileGetFrame frame " + i, ok);
        }
        KorvenHarness.check("CameraRecFileGetFrame after the last", k.CameraRecFileGetFrame(cam, 0, info) == null);
        // The state notice travels its own way up: it may come after the frames.
        int state = k.CameraRecFileQueryState(cam);
        for (long end = System.currentTimeMillis() + 5000; state != 2 && System.currentTimeMillis() < end;
             state = k.CameraRecFileQueryState(cam)) {
            try {
                Thread.sleep(5);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        KorvenHarness.checkEq("CameraRecFileQueryState", 2, state);
        KorvenHarness.checkEq("CameraRecFileGetPercent", 40, k.CameraRecFileGetPercent(cam));
        KorvenHarness.checkEq("CameraRecFileStopDown", 0, k.CameraRecFileStopDown(cam));
        body = KorvenTestHooks.orderBody(609);
        KorvenHarness.check("CameraRecFileStopDown stops the kept id", body != null && i32(body, 4) == 0x1234);
        KorvenHarness.check("CameraRecFileGetFrame after the stop", k.CameraRecFileGetFrame(cam, 0, info) == null);

        byte[] byTime = new byte[168];
        le(byTime).putInt(164, 0x55);
        KorvenTestHooks.scriptAnswer(610, 0, byTime);
        KorvenHarness.checkEq("CameraStartDownFile", 1, k.CameraStartDownFile(cam, 1, from, to));
        body = KorvenTestHooks.orderBody(610);
        KorvenHarness.check("CameraStartDownFile sends the selector", body != null && i32(body, 28) == 1);
        KorvenTestHooks.pushDownload(cam, 0x55, 0, 0, 1, 75);
        long until = System.currentTimeMillis() + 5000;
        while (k.CameraRecFileGetPercent(cam) != 75 && System.currentTimeMillis() < until) {
            Thread.yield();
        }
        KorvenHarness.checkEq("CameraRecFileGetPercent of the by-time download", 75, k.CameraRecFileGetPercent(cam));
        KorvenHarness.checkEq("CameraRecFileStopDown by time", 0, k.CameraRecFileStopDown(cam));
        KorvenHarness.check("CameraRecFileStopDown stops the by-time id", i32(KorvenTestHooks.orderBody(609), 4) == 0x55);

        KorvenTestHooks.scriptAnswer(608, 5, null);
        KorvenHarness.checkEq("CameraRecFileStartDown refused", 0, k.CameraRecFileStartDown(cam, "x", 0, null, null));
        KorvenTestHooks.scriptAnswer(610, 5, null);
        KorvenHarness.checkEq("CameraStartDownFile refused", 0, k.CameraStartDownFile(cam, 0, from, to));
        Object[][] nulls = {
            {"CameraRecFileStartDown", 0, k.CameraRecFileStartDown(0, "x", 0, from, to)},
            {"CameraStartDownFile", 0, k.CameraStartDownFile(0, 0, from, to)},
            {"CameraRecFileStopDown", -99, k.CameraRecFileStopDown(0)},
            {"CameraRecFileQueryState", -99, k.CameraRecFileQueryState(0)},
            {"CameraRecFileGetPercent", -99, k.CameraRecFileGetPercent(0)},
        };
        for (Object[] row : nulls) {
            KorvenHarness.checkEq(row[0] + " null camera", (Integer) row[1], (Integer) row[2]);
        }
        KorvenHarness.check("CameraRecFileGetFrame null camera", k.CameraRecFileGetFrame(0, 0, info) == null);
    }

    public static class TSearchTime {
        public int year;
        public int month;
        public int day;
        public int hour;
        public int minute;
        public int second;
    }

    public static class TRecFile {
        public String FileName;
        public int nFileSize;
        public int nFileType;
        public int Channel;
        public int syear;
        public int smonth;
        public int sday;
        public int shour;
        public int sminute;
        public int ssecond;
        public int eyear;
        public int emonth;
        public int eday;
        public int ehour;
        public int eminute;
        public int esecond;
        public int nParam1;
        public int nParam2;
    }

    /** Device file records of order 544 (176 bytes each) behind its 36-byte fixed part. */
    static byte[] recFiles(int count, int records) {
        byte[] b = new byte[36 + 176 * records];
        le(b).putInt(32, count);
        for (int i = 0; i < records; i++) {
            int o = 36 + 176 * i;
            putText(b, o, 128, "rec/file" + i + ".h264");
            le(b).putInt(o + 128, 60).putInt(o + 132, 1000 + i).putInt(o + 136, 0).putInt(o + 140, 2);
            le(b).putShort(o + 144, (short) 2026).putShort(o + 146, (short) 12);
            b[o + 148] = 14;
            b[o + 149] = (byte) i;
            b[o + 150] = 5;
            b[o + 151] = 6;
            le(b).putShort(o + 156, (short) 2026).putShort(o + 158, (short) 12);
            b[o + 160] = 14;
            b[o + 161] = (byte) (i + 1);
            b[o + 162] = 7;
            b[o + 163] = 8;
            le(b).putShort(o + 170, (short) (30 + i)).putInt(o + 172, 40 + i);
        }
        return b;
    }

    static void recordSearch(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        TSearchTime from = new TSearchTime();
        from.year = 2026;
        from.month = 12;
        from.day = 14;
        TSearchTime to = new TSearchTime();
        to.year = 2026;
        to.month = 12;
        to.day = 14;
        to.hour = 23;
        KorvenTestHooks.scriptAnswer(544, 0, recFiles(3, 3));
        long list = k.CameraSearchRecFile(cam, from, to, 0xFF);
        KorvenHarness.check("CameraSearchRecFile", list != 0);
        byte[] body = KorvenTestHooks.orderBody(544);
        KorvenHarness.check("CameraSearchRecFile sends the times and the type", body != null && body.length == 36
                && le(body).getShort(4) == 2026 && body[8] == 14 && body[21] == 23 && i32(body, 28) == 0xFF);
        for (int pass = 0; pass < 2; pass++) {
            KorvenHarness.checkEq("CameraSearchMoveFirst", 1, k.CameraSearchMoveFirst(cam, list));
            for (int i = 0; i < 3; i++) {
                TRecFile f = new TRecFile();
                Object r = k.CameraGetNextRecFile(cam, list, f);
                KorvenHarness.check("CameraGetNextRecFile " + i, r == f && ("rec/file" + i + ".h264").equals(f.FileName)
                        && f.nFileSize == 1000 + i && f.nFileType == 2 && f.syear == 2026 && f.smonth == 12
                        && f.sday == 14 && f.shour == i && f.sminute == 5 && f.ssecond == 6 && f.ehour == i + 1
                        && f.eminute == 7 && f.esecond == 8 && f.nParam1 == 30 + i && f.nParam2 == 40 + i);
            }
            KorvenHarness.check("CameraGetNextRecFile at the end", k.CameraGetNextRecFile(cam, list, new TRecFile()) == null);
        }
        KorvenHarness.checkEq("CameraSearchRelease", 1, k.CameraSearchRelease(cam, list));
        // A count the answer does not hold, a refusal, wrong input.
        KorvenTestHooks.scriptAnswer(544, 0, recFiles(4, 3));
        KorvenHarness.checkEq("CameraSearchRecFile count beyond the answer", 0, k.CameraSearchRecFile(cam, from, to, 0xFF));
        KorvenTestHooks.scriptAnswer(544, 5, null);
        KorvenHarness.checkEq("CameraSearchRecFile refused", 0, k.CameraSearchRecFile(cam, from, to, 0xFF));
        KorvenHarness.checkEq("CameraSearchRecFile null camera", 0, k.CameraSearchRecFile(0, from, to, 0xFF));
        KorvenHarness.checkEq("CameraSearchRecFile null time", 0, k.CameraSearchRecFile(cam, null, to, 0xFF));
        KorvenHarness.checkEq("CameraSearchMoveFirst null list", -1, k.CameraSearchMoveFirst(cam, 0));
        KorvenHarness.check("CameraGetNextRecFile null list", k.CameraGetNextRecFile(cam, 0, new TRecFile()) == null);
        KorvenHarness.checkEq("CameraSearchRelease null list", -1, k.CameraSearchRelease(cam, 0));
        KorvenHarness.checkEq("CameraSearchRelease null camera", -1, k.CameraSearchRelease(0, 1));
    }

    public static class TCustomEntry {
        public int iValue;
        public String sName;
    }

    public static class TUploadInfo {
        public int iUploadId;
        public int iBlockSize;
    }

    interface Next {
        Object run(long list, Object entry);
    }

    static byte[] customAnswer(byte[] data) {
        byte[] ans = new byte[12 + data.length];
        le(ans).putInt(8, data.length);
        System.arraycopy(data, 0, ans, 12, data.length);
        return ans;
    }

    /** The data a custom function order carried (behind its function id and length). */
    static byte[] customData(int function) {
        byte[] b = KorvenTestHooks.orderBody(656);
        return b == null || i32(b, 4) != function ? null : Arrays.copyOfRange(b, 12, b.length);
    }

    static void customBlocks(Korven k, long cam) {
        Object[][] lists = {
            {"CameraCallCustomFuncQueryMp3FileList", 257, (Next) k::CameraListQueryNextNode},
            {"CameraCallCustomFuncQueryDevCHName", 1794, (Next) k::CameraListQueryNextChannel},
            {"CameraCallCustomFuncQueryDevAlarmType", 1795, (Next) k::CameraListQueryNextAlarmType},
            {"CameraCallCustomFuncQueryDevRecordType", 1796, (Next) k::CameraListQueryNextRecordType},
        };
        byte[] entries = new byte[3 * 260];
        for (int i = 0; i < 3; i++) {
            le(entries).putInt(260 * i, 70 + i);
            putText(entries, 260 * i + 4, 256, "entry " + i + " \u00e9");
        }
        for (Object[] row : lists) {
            String name = (String) row[0];
            int function = (Integer) row[1];
            KorvenTestHooks.scriptClear();
            KorvenTestHooks.scriptAnswer(656, 0, customAnswer(entries));
            long list = listHandle(k, name);
            KorvenHarness.check(name, list != 0);
            KorvenHarness.check(name + " asks function " + function, customData(function) != null);
            KorvenHarness.checkEq(name + " entries", 3, k.CameraListQueryNodeNum(list));
            Next next = (Next) row[2];
            for (int pass = 0; pass < 2; pass++) {
                KorvenHarness.checkEq(name + " CameraListMoveFirst", 0, k.CameraListMoveFirst(list));
                for (int i = 0; i < 3; i++) {
                    TCustomEntry e = new TCustomEntry();
                    KorvenHarness.check(name + " entry " + i, next.run(list, e) == e && e.iValue == 70 + i
                            && ("entry " + i + " \u00e9").equals(e.sName));
                }
                KorvenHarness.check(name + " at the end", next.run(list, new TCustomEntry()) == null);
            }
            KorvenHarness.checkEq(name + " CameraReleaseList", 0, k.CameraReleaseList(list));
            KorvenTestHooks.scriptAnswer(656, 0, customAnswer(Arrays.copyOf(entries, 2 * 260 + 100)));
            KorvenHarness.checkEq(name + " partial entry", 0, listHandle(k, name));
            KorvenTestHooks.scriptAnswer(656, 5, null);
            KorvenHarness.checkEq(name + " refused", 0, listHandle(k, name));
            KorvenHarness.check(name + " null list", next.run(0, new TCustomEntry()) == null);
        }
        KorvenHarness.checkEq("CameraListMoveFirst null list", 1, k.CameraListMoveFirst(0));
        KorvenHarness.checkEq("CameraListQueryNodeNum null list", 0, k.CameraListQueryNodeNum(0));
        KorvenHarness.checkEq("CameraReleaseList null list", 1, k.CameraReleaseList(0));
        KorvenHarness.checkEq("CameraCallCustomFuncQueryMp3FileList null camera", 0, k.CameraCallCustomFuncQueryMp3FileList(0));

        // The MP3 orders: request block, success, refusal, null camera.
        Object[][] mp3 = {
            // name, function, call, success, refused, null camera, text of the request (null: volume 9)
            {"CameraCallCustomFuncDeleteMp3File", 258, (Call) c -> k.CameraCallCustomFuncDeleteMp3File(c, "a.mp3"), 0, 2, 1, "a.mp3"},
            {"CameraCallCustomFuncStartPlayMp3File", 259, (Call) c -> k.CameraCallCustomFuncStartPlayMp3File(c, "b.mp3"), 0, 2, 1, "b.mp3"},
            {"CameraCallCustomFuncStopPlayMp3File", 260, (Call) c -> k.CameraCallCustomFuncStopPlayMp3File(c, "b.mp3"), 0, 1, 1, "b.mp3"},
            {"CameraCallCustomFuncCtrlVolume", 261, (Call) c -> k.CameraCallCustomFuncCtrlVolume(c, 9), 0, 1, 1, null},
            {"CameraStopUploadMp3File", 263, (Call) c -> k.CameraStopUploadMp3File(c), 0, 2, 1, ""},
        };
        for (Object[] row : mp3) {
            String name = (String) row[0];
            Call call = (Call) row[2];
            KorvenTestHooks.scriptClear();
            KorvenHarness.checkEq(name, (Integer) row[3], call.run(cam));
            byte[] req = customData((Integer) row[1]);
            if (row[6] == null) {
                KorvenHarness.check(name + " request", req != null && req.length == 256 && i32(req, 0) == 9);
            } else if (((String) row[6]).isEmpty()) {
                KorvenHarness.check(name + " request", req != null && req.length == 0);
            } else {
                byte[] want = new byte[256];
                putText(want, 0, 256, (String) row[6]);
                KorvenHarness.check(name + " request", Arrays.equals(want, req));
            }
            KorvenTestHooks.scriptAnswer(656, 5, null);
            KorvenHarness.checkEq(name + " refused", (Integer) row[4], call.run(cam));
            KorvenHarness.checkEq(name + " null camera", (Integer) row[5], call.run(0));
        }

        KorvenTestHooks.scriptClear();
        byte[] up = new byte[8];
        le(up).putInt(0, 31).putInt(4, 4096);
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(up));
        TUploadInfo ui = new TUploadInfo();
        KorvenHarness.check("CameraStartUploadMp3File", k.CameraStartUploadMp3File(cam, "c.mp3", ui) == ui
                && ui.iUploadId == 31 && ui.iBlockSize == 4096);
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(new byte[7]));
        KorvenHarness.check("CameraStartUploadMp3File short answer", k.CameraStartUploadMp3File(cam, "c.mp3", new TUploadInfo()) == null);
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.check("CameraStartUploadMp3File refused", k.CameraStartUploadMp3File(cam, "c.mp3", new TUploadInfo()) == null);
        KorvenHarness.check("CameraStartUploadMp3File null camera", k.CameraStartUploadMp3File(0, "c.mp3", new TUploadInfo()) == null);

        KorvenTestHooks.scriptClear();
        byte[] data = new byte[50];
        for (int i = 0; i < data.length; i++) {
            data[i] = (byte) (3 * i + 1);
        }
        KorvenHarness.checkEq("CameraUploadFileData", 0, k.CameraUploadFileData(cam, data, 40));
        byte[] req = customData(264);
        KorvenHarness.check("CameraUploadFileData sends the length, 4 zero bytes and the data", req != null
                && req.length == 48 && i32(req, 0) == 40 && i32(req, 4) == 0
                && Arrays.equals(Arrays.copyOf(data, 40), Arrays.copyOfRange(req, 8, 48)));
        KorvenTestHooks.scriptClear();
        byte[] voc2 = new byte[4];
        Object[][] wrong = {
            {"CameraUploadFileData length beyond the array", 2, (Call) c -> k.CameraUploadFileData(c, data, 51)},
            {"CameraUploadFileData no data", 2, (Call) c -> k.CameraUploadFileData(c, null, 10)},
            {"CameraUploadFileData empty", 2, (Call) c -> k.CameraUploadFileData(c, data, 0)},
            {"CameraUploadFileData null camera", 1, (Call) c -> k.CameraUploadFileData(0, data, 10)},
        };
        for (Object[] row : wrong) {
            KorvenHarness.checkEq((String) row[0], (Integer) row[1], ((Call) row[2]).run(cam));
        }
        KorvenHarness.check("wrong uploads send nothing", KorvenTestHooks.orderBody(656) == null);
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.checkEq("CameraUploadFileData refused", 4, k.CameraUploadFileData(cam, data, 10));
    }

    static long listHandle(Korven k, String name) {
        switch (name) {
            case "CameraCallCustomFuncQueryMp3FileList":
                return k.CameraCallCustomFuncQueryMp3FileList(KorvenHarnessCam.cam);
            case "CameraCallCustomFuncQueryDevCHName":
                return k.CameraCallCustomFuncQueryDevCHName(KorvenHarnessCam.cam);
            case "CameraCallCustomFuncQueryDevAlarmType":
                return k.CameraCallCustomFuncQueryDevAlarmType(KorvenHarnessCam.cam);
            default:
                return k.CameraCallCustomFuncQueryDevRecordType(KorvenHarnessCam.cam);
        }
    }

    /** The camera of the run, for the list helper. */
    static final class KorvenHarnessCam {
        static long cam;
    }

    public static class TImageColor {
        public int i_iChannel;
        public int i_usBrightness;
        public int i_usCustom;
        public int i_usSaturation;
        public int i_usContrast;
        public int i_usResolution;
    }

    public static class TDevVersion {
        public boolean o_bNeedUpgrade;
        public String o_sVersion;
    }

    public static class TUpgrade {
        public String i_sSysVersion;
        public String i_sFileUrl;
        public String i_sUserId;
        public String i_sUserPwd;
        public String i_sReserve;
        public int i_iFileSize;
        public int o_dwUpgradeId;
    }

    public static class TLock {
        public String szKeyValue;
        public int reserved;
        public int nControl;
        public int nNeedKey;
    }

    /** The custom blocks laid out by the binding (docs/java.md): requests, answers, errors. */
    static void ownBlocks(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        byte[] colour = new byte[16];
        le(colour).putInt(0, 2).putShort(4, (short) 60001).putShort(6, (short) 7).putShort(8, (short) 8)
                .putShort(10, (short) 9).putShort(12, (short) 10);
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(colour));
        TImageColor c = new TImageColor();
        c.i_iChannel = 2;
        KorvenHarness.checkEq("CameraGetVideoImageColor", 0, k.CameraGetVideoImageColor(cam, c));
        byte[] req = customData(769);
        KorvenHarness.check("CameraGetVideoImageColor asks for the channel", req != null && req.length == 4 && i32(req, 0) == 2);
        KorvenHarness.check("CameraGetVideoImageColor fields", c.i_usBrightness == 60001 && c.i_usCustom == 7
                && c.i_usSaturation == 8 && c.i_usContrast == 9 && c.i_usResolution == 10);
        KorvenHarness.checkEq("CameraSetVideoImageColor", 0, k.CameraSetVideoImageColor(cam, c));
        KorvenHarness.check("CameraSetVideoImageColor sends the block", Arrays.equals(colour, customData(770)));
        Object[][] colourErrors = {
            {"wrong size", customAnswer(Arrays.copyOf(colour, 15)), 0, -4},
            {"no data", customAnswer(new byte[0]), 0, -3},
            {"refused", null, 5, -2},
        };
        for (Object[] row : colourErrors) {
            KorvenTestHooks.scriptAnswer(656, (Integer) row[2], (byte[]) row[1]);
            TImageColor fresh = new TImageColor();
            KorvenHarness.checkEq("CameraGetVideoImageColor " + row[0], (Integer) row[3], k.CameraGetVideoImageColor(cam, fresh));
            KorvenHarness.check("CameraGetVideoImageColor " + row[0] + " leaves the object", fresh.i_usBrightness == 0);
        }
        KorvenHarness.checkEq("CameraSetVideoImageColor refused", -2, k.CameraSetVideoImageColor(cam, c));
        KorvenHarness.checkEq("CameraSetVideoImageColor incomplete", -3, k.CameraSetVideoImageColor(cam, new TLock()));
        KorvenHarness.checkEq("CameraGetVideoImageColor null camera", -1, k.CameraGetVideoImageColor(0, c));
        KorvenHarness.checkEq("CameraSetVideoImageColor null camera", -1, k.CameraSetVideoImageColor(0, c));

        KorvenTestHooks.scriptClear();
        byte[] ver = new byte[68];
        le(ver).putInt(0, 1);
        putText(ver, 4, 64, "V2.5.1 build 7");
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(ver));
        TDevVersion v = new TDevVersion();
        KorvenHarness.checkEq("CameraQueryDevVersion", 0, k.CameraQueryDevVersion(cam, "V2.4", v));
        KorvenHarness.check("CameraQueryDevVersion fields", v.o_bNeedUpgrade && "V2.5.1 build 7".equals(v.o_sVersion));
        req = customData(513);
        KorvenHarness.check("CameraQueryDevVersion sends the current version", req != null && req.length == 64
                && new String(req, 0, 4, StandardCharsets.UTF_8).equals("V2.4") && req[4] == 0);
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(new byte[67]));
        KorvenHarness.checkEq("CameraQueryDevVersion wrong size", 4, k.CameraQueryDevVersion(cam, "V2.4", new TDevVersion()));
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.checkEq("CameraQueryDevVersion refused", 2, k.CameraQueryDevVersion(cam, "V2.4", new TDevVersion()));
        KorvenHarness.checkEq("CameraQueryDevVersion null camera", 99, k.CameraQueryDevVersion(0, "V2.4", v));

        KorvenTestHooks.scriptClear();
        TUpgrade u = new TUpgrade();
        u.i_sSysVersion = "V3";
        u.i_sFileUrl = "http://127.0.0.1/fw.bin";
        u.i_sUserId = "user";
        u.i_sUserPwd = "pw";
        u.i_sReserve = "r";
        u.i_iFileSize = 123456;
        byte[] id = new byte[4];
        le(id).putInt(0, 77);
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(id));
        KorvenHarness.checkEq("CameraSendUpgrade", 0, k.CameraSendUpgrade(cam, u));
        KorvenHarness.checkEq("CameraSendUpgrade o_dwUpgradeId", 77, u.o_dwUpgradeId);
        byte[] want = new byte[648];
        putText(want, 0, 64, "V3");
        putText(want, 64, 384, "http://127.0.0.1/fw.bin");
        putText(want, 448, 64, "user");
        putText(want, 512, 64, "pw");
        putText(want, 576, 68, "r");
        le(want).putInt(644, 123456);
        KorvenHarness.check("CameraSendUpgrade sends the 648-byte request", Arrays.equals(want, customData(514)));
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq("CameraSendUpgrade incomplete", 98, k.CameraSendUpgrade(cam, new TLock()));
        KorvenHarness.check("CameraSendUpgrade incomplete sends nothing", KorvenTestHooks.orderBody(656) == null);
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.checkEq("CameraSendUpgrade refused", 2, k.CameraSendUpgrade(cam, u));
        KorvenHarness.checkEq("CameraSendUpgrade null camera", 99, k.CameraSendUpgrade(0, u));

        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(id));
        KorvenHarness.checkEq("CameraDownloadNewVersion", 77, k.CameraDownloadNewVersion(cam));
        KorvenTestHooks.scriptAnswer(656, 0, customAnswer(new byte[5]));
        KorvenHarness.checkEq("CameraDownloadNewVersion wrong size", -4, k.CameraDownloadNewVersion(cam));
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.checkEq("CameraDownloadNewVersion refused", -2, k.CameraDownloadNewVersion(cam));
        KorvenHarness.checkEq("CameraDownloadNewVersion null camera", -1, k.CameraDownloadNewVersion(0));

        KorvenTestHooks.scriptClear();
        NewAllStreamParser p = new NewAllStreamParser();
        TLock lock = new TLock();
        lock.szKeyValue = "123456";
        lock.reserved = 1;
        lock.nControl = 2;
        lock.nNeedKey = 3;
        KorvenHarness.checkEq("CameraSetLock", 1, p.CameraSetLock(cam, 1031, lock));
        want = new byte[32];
        putText(want, 0, 20, "123456");
        le(want).putInt(20, 1).putInt(24, 2).putInt(28, 3);
        KorvenHarness.check("CameraSetLock sends the 32-byte block", Arrays.equals(want, customData(1031)));
        KorvenTestHooks.scriptAnswer(656, 5, null);
        KorvenHarness.checkEq("CameraSetLock refused", 0, p.CameraSetLock(cam, 1031, lock));
        KorvenHarness.checkEq("CameraSetLock incomplete", 0, p.CameraSetLock(cam, 1031, new TImageColor()));
        KorvenHarness.checkEq("CameraSetLock null camera", 0, p.CameraSetLock(0, 1031, lock));
    }

    public static class TCodeSuport {
        public int iStreamNum;
        public String mainResolutionSuport;
        public String subResolutionSuport;
        public String mainStreamType;
        public String subStreamType;
    }

    /** Type 11: the entries' texts by name; a count outside 0..4 is a wrong size. */
    static void encodeCapability(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        for (int count : new int[] {2, 4, 5, -1}) {
            byte[] rec = new byte[420];
            le(rec).putInt(0, count);
            for (int i = 0; i < 4; i++) {
                putText(rec, 4 + 104 * i + 40, 32, "res" + i);
                putText(rec, 4 + 104 * i + 72, 32, "type" + i);
            }
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(11, rec));
            TCodeSuport c = new TCodeSuport();
            int r = k.CameraGetCodeSuportParam(cam, c);
            if (count >= 0 && count <= 4) {
                KorvenHarness.checkEq("CameraGetCodeSuportParam count " + count, 0, r);
                KorvenHarness.check("CameraGetCodeSuportParam fields", c.iStreamNum == count
                        && "res0".equals(c.mainResolutionSuport) && "res1".equals(c.subResolutionSuport)
                        && "type0".equals(c.mainStreamType) && "type1".equals(c.subStreamType));
            } else {
                KorvenHarness.checkEq("CameraGetCodeSuportParam count " + count, 4, r);
                KorvenHarness.check("CameraGetCodeSuportParam count " + count + " leaves the object",
                        c.iStreamNum == 0 && c.mainResolutionSuport == null);
            }
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, REFUSED, null);
        KorvenHarness.checkEq("CameraGetCodeSuportParam refused", 2, k.CameraGetCodeSuportParam(cam, new TCodeSuport()));
        KorvenHarness.checkEq("CameraGetCodeSuportParam null camera", 99, k.CameraGetCodeSuportParam(0, new TCodeSuport()));
    }

    static TDevTime time(int hour, int minute) {
        TDevTime t = new TDevTime();
        t.iYear = 2026;
        t.iMonth = 12;
        t.iDay = 14;
        t.iHour = hour;
        t.iMinute = minute;
        return t;
    }

    /** Playback of recordings (after live view is stopped). */
    static void playback(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        k.HsumCameraStop(cam);
        TRecFile f = new TRecFile();
        f.FileName = "rec/file1.h264";
        KorvenHarness.checkEq("CameraPlayFile", 0, k.CameraPlayFile(cam, f, 0));
        byte[] body = KorvenTestHooks.orderBody(547);
        KorvenHarness.check("CameraPlayFile sends the file name", body != null && body.length == 160
                && new String(body, 4, 14, StandardCharsets.UTF_8).equals("rec/file1.h264") && i32(body, 132) == 0);
        k.HsumCameraStop(cam);
        KorvenHarness.checkEq("CameraPlayTimeFile", 0, k.CameraPlayTimeFile(cam, time(8, 0), time(9, 30), 0));
        body = KorvenTestHooks.orderBody(547);
        KorvenHarness.check("CameraPlayTimeFile sends the times", body != null && i32(body, 132) == 1
                && body[141] == 8 && body[153] == 9 && body[154] == 30);
        k.HsumCameraStop(cam);
        KorvenHarness.checkEq("CameraStartPlaybackByTimeSect", 0,
                k.CameraStartPlaybackByTimeSect(cam, time(8, 0), time(9, 0), time(8, 15), 0, 1, 2));
        body = KorvenTestHooks.orderBody(550);
        KorvenHarness.check("CameraStartPlaybackByTimeSect sends times, channel, selector and position",
                body != null && body.length == 56 && body[9] == 8 && body[21] == 9 && i32(body, 28) == 1
                && i32(body, 32) == 2 && body[45] == 8 && body[46] == 15);
        k.HsumCameraStop(cam);
        KorvenHarness.checkEq("CameraStartPlaybackByTimeSectEventType", 0, k.CameraStartPlaybackByTimeSectEventType(
                cam, time(8, 0), time(9, 0), null, 0, 1, 2, new byte[] {5, 6, 7, 8, 9}));
        body = KorvenTestHooks.orderBody(550);
        KorvenHarness.check("CameraStartPlaybackByTimeSectEventType sends 4 event bytes", body != null
                && body[36] == 5 && body[39] == 8 && i32(body, 52) == 4 && body[45] == 0);
        k.HsumCameraStop(cam);
        KorvenTestHooks.scriptAnswer(547, 5, null);
        KorvenTestHooks.scriptAnswer(550, 5, null);
        KorvenHarness.check("CameraPlayFile refused", k.CameraPlayFile(cam, f, 0) != 0);
        KorvenHarness.check("CameraPlayTimeFile refused", k.CameraPlayTimeFile(cam, time(8, 0), time(9, 0), 0) != 0);
        KorvenHarness.check("CameraStartPlaybackByTimeSect refused",
                k.CameraStartPlaybackByTimeSect(cam, time(8, 0), time(9, 0), null, 0, 1, 2) != 0);
        KorvenHarness.checkEq("CameraPlayFile null camera", -99, k.CameraPlayFile(0, f, 0));
        KorvenHarness.checkEq("CameraPlayTimeFile null camera", -1, k.CameraPlayTimeFile(0, time(8, 0), time(9, 0), 0));
        KorvenHarness.checkEq("CameraStartPlaybackByTimeSect null camera", -1,
                k.CameraStartPlaybackByTimeSect(0, time(8, 0), time(9, 0), null, 0, 1, 2));
        KorvenHarness.checkEq("CameraStartPlaybackByTimeSectEventType null camera", -1,
                k.CameraStartPlaybackByTimeSectEventType(0, time(8, 0), time(9, 0), null, 0, 1, 2, null));
    }

    public static class TAlarmInfo {
        public String DeviceID;
        public String AlarmInfo;
        public int nAlarmType;
        public int year;
        public int month;
        public int day;
        public int hour;
        public int minute;
        public int second;
        public int nParam1;
        public int nParam2;
    }

    static void alarms(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        KorvenHarness.checkEq("CameraStartGetAlarmInfo", 1, k.CameraStartGetAlarmInfo(cam));
        KorvenHarness.check("CameraGetAlarmInfo with none queued", k.CameraGetAlarmInfo(cam, new TAlarmInfo()) == null);
        KorvenTestHooks.pushAlarm(cam, 0x30005, "motion \u00e9".getBytes(StandardCharsets.UTF_8));
        TAlarmInfo a = new TAlarmInfo();
        Object r = null;
        long until = System.currentTimeMillis() + 5000;
        while (r == null && System.currentTimeMillis() < until) {
            r = k.CameraGetAlarmInfo(cam, a);
            Thread.yield();
        }
        KorvenHarness.check("CameraGetAlarmInfo (" + a.DeviceID + ", " + a.AlarmInfo + ", " + a.nAlarmType + ")",
                r == a && "jni-fake".equals(a.DeviceID) && "motion \u00e9".equals(a.AlarmInfo) && a.nAlarmType == 5
                && a.year == 2026 && a.month == 12 && a.day == 14 && a.hour == 10 && a.minute == 20 && a.second == 30);
        KorvenHarness.check("CameraGetAlarmInfo null camera", k.CameraGetAlarmInfo(0, a) == null);
        KorvenHarness.checkEq("CameraStopGetAlarmInfo", 1, k.CameraStopGetAlarmInfo(cam));
    }

    public static class TSnapshot {
        public int i_iChNo;
        public String o_sPicUrl;
    }

    static void snapshot(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        byte[] ans = new byte[780];
        le(ans).putInt(4, 1).putInt(8, 3);
        putText(ans, 12, 64, "http://127.0.0.1/snap/3.jpg");
        putText(ans, 76, 64, "second block");
        KorvenTestHooks.scriptAnswer(677, 0, ans);
        TSnapshot s = new TSnapshot();
        s.i_iChNo = 3;
        KorvenHarness.checkEq("remoteSnapShot", 0, k.remoteSnapShot(cam, s));
        KorvenHarness.check("remoteSnapShot o_sPicUrl (" + s.o_sPicUrl + ")", "http://127.0.0.1/snap/3.jpg".equals(s.o_sPicUrl));
        byte[] body = KorvenTestHooks.orderBody(677);
        KorvenHarness.check("remoteSnapShot asks for the channel", body != null && i32(body, 4) == 1 && i32(body, 8) == 3);
        KorvenTestHooks.scriptAnswer(677, 0, Arrays.copyOf(ans, 75));
        KorvenHarness.checkEq("remoteSnapShot short answer", -3, k.remoteSnapShot(cam, new TSnapshot()));
        KorvenTestHooks.scriptAnswer(677, REFUSED, null);
        KorvenHarness.checkEq("remoteSnapShot refused", -2, k.remoteSnapShot(cam, new TSnapshot()));
        KorvenTestHooks.scriptDrop(677, true);
        KorvenHarness.checkEq("remoteSnapShot without an answer", -3, k.remoteSnapShot(quick, new TSnapshot()));
        KorvenTestHooks.scriptDrop(677, false);
        KorvenHarness.checkEq("remoteSnapShot null camera", -99, k.remoteSnapShot(0, s));
    }

    public static class TTalkInfo {
        public int iAudioCodecId;
        public int iAudioSampleRate;
        public int iAudioSampleBit;
        public int iAudioBitRate;
        public int iAudioChNum;
        public int iVideoCodecId;
        public int iVideoWidth;
        public int iVideoHeight;
        public int iVideoBitRate;
        public int iVideoFrameRate;
        public int iVideoFrameType;
    }

    /** The requested format goes out in the order; the device's comes back into the same fields. */
    static void talkEx(Korven k, long cam) throws Exception {
        KorvenTestHooks.scriptClear();
        TTalkInfo t = new TTalkInfo();
        Field[] fs = TTalkInfo.class.getFields();
        String[] order = {"iAudioCodecId", "iAudioSampleRate", "iAudioSampleBit", "iAudioBitRate", "iAudioChNum",
            "iVideoCodecId", "iVideoWidth", "iVideoHeight", "iVideoBitRate", "iVideoFrameRate", "iVideoFrameType"};
        for (int i = 0; i < order.length; i++) {
            TTalkInfo.class.getField(order[i]).setInt(t, 10 + i);
        }
        byte[] ans = new byte[48];
        for (int i = 0; i < order.length; i++) {
            le(ans).putInt(4 + 4 * i, 500 + i);
        }
        KorvenTestHooks.scriptAnswer(562, 0, ans);
        KorvenHarness.checkEq("CameraStartTalkEx", 1, k.CameraStartTalkEx(cam, t, 1));
        byte[] body = KorvenTestHooks.orderBody(562);
        KorvenHarness.check("CameraStartTalkEx sends the requested format and the channel", body != null
                && body.length == 48 && i32(body, 4) == 10 && i32(body, 16) == 13 && i32(body, 20) == 14
                && i32(body, 24) == 1 && i32(body, 28) == 15 && i32(body, 40) == 18);
        boolean ok = fs.length == order.length;
        for (int i = 0; ok && i < order.length; i++) {
            ok = TTalkInfo.class.getField(order[i]).getInt(t) == 500 + i;
        }
        KorvenHarness.check("CameraStartTalkEx writes the device's format back", ok);
        KorvenHarness.checkEq("CameraStopTalk after the media talk", 1, k.CameraStopTalk(cam));
        KorvenTestHooks.scriptAnswer(562, REFUSED, null);
        TTalkInfo fresh = new TTalkInfo();
        KorvenHarness.check("CameraStartTalkEx refused", k.CameraStartTalkEx(cam, fresh, 1) > 1 && fresh.iAudioCodecId == 0);
        KorvenHarness.checkEq("CameraStartTalkEx null camera", -1, k.CameraStartTalkEx(0, t, 1));
    }

    public static class TStorageSize {
        public int iStorageNum;
        public int[] iSerialNo;
        public int[] iStorageSize;
        public int[] iRemainSize;
    }

    public static class TFileInfo {
        public String FileName;
        public int iCreateMode;
        public int iAlarmEvent;
        public int nFileSize;
        public int nFileType;
        public int Channel;
        public int syear;
        public int smonth;
        public int sday;
        public int shour;
        public int sminute;
        public int ssecond;
        public int eyear;
        public int emonth;
        public int eday;
        public int ehour;
        public int eminute;
        public int esecond;
    }

    /** Answers of 545 / 771: the 68-byte order copy (count at 64), then 224-byte file records. */
    static byte[] fileRecords(int count, int records) {
        byte[] b = new byte[68 + 224 * records];
        le(b).putInt(64, count);
        for (int i = 0; i < records; i++) {
            int o = 68 + 224 * i;
            putText(b, o, 128, "file" + i + ".mp4");
            le(b).putInt(o + 128, 2).putInt(o + 136, 1).putInt(o + 140, 7).putInt(o + 144, 3 + i);
            le(b).putShort(o + 148, (short) 2026).putShort(o + 150, (short) 12);
            b[o + 152] = 14;
            b[o + 153] = (byte) i;
            le(b).putShort(o + 160, (short) 2026).putShort(o + 162, (short) 12);
            b[o + 164] = 14;
            b[o + 165] = (byte) (i + 1);
            le(b).putInt(o + 176, 900 + i);
        }
        return b;
    }

    static void fileSearch(Korven k, long cam) {
        int[][] orders = {{545, 0}, {771, 1}};
        for (int[] row : orders) {
            String name = row[1] == 0 ? "CameraQueryFile" : "CameraQueryFileTimeRange";
            KorvenTestHooks.scriptClear();
            KorvenTestHooks.scriptAnswer(row[0], 0, fileRecords(2, 2));
            long list = row[1] == 0 ? k.CameraQueryFile(cam, 2, 1, 1, 4, time(8, 0), time(9, 0))
                    : k.CameraQueryFileTimeRange(cam, 2, 1, 1, 4, time(8, 0), time(9, 0));
            KorvenHarness.check(name, list != 0);
            byte[] body = KorvenTestHooks.orderBody(row[0]);
            KorvenHarness.check(name + " sends channel, stream, type, create mode and times", body != null
                    && i32(body, 4) == 2 && i32(body, 8) == 1 && i32(body, 12) == 1 && i32(body, 16) == 4
                    && body[45] == 8 && body[57] == 9);
            KorvenHarness.checkEq(name + " CameraFileListMoveFirst", 1, k.CameraFileListMoveFirst(cam, list));
            for (int i = 0; i < 2; i++) {
                TFileInfo f = new TFileInfo();
                KorvenHarness.check(name + " file " + i, k.CameraGetNextFile(cam, list, f) == f
                        && ("file" + i + ".mp4").equals(f.FileName) && f.Channel == 2 && f.nFileType == 1
                        && f.iCreateMode == 7 && f.iAlarmEvent == 3 + i && f.nFileSize == 900 + i
                        && f.syear == 2026 && f.sday == 14 && f.shour == i && f.ehour == i + 1);
            }
            KorvenHarness.check(name + " at the end", k.CameraGetNextFile(cam, list, new TFileInfo()) == null);
            KorvenHarness.checkEq(name + " CameraFileListRelease", 1, k.CameraFileListRelease(cam, list));
            KorvenTestHooks.scriptAnswer(row[0], 5, null);
            long refused = row[1] == 0 ? k.CameraQueryFile(cam, 2, 1, 1, 4, time(8, 0), time(9, 0))
                    : k.CameraQueryFileTimeRange(cam, 2, 1, 1, 4, time(8, 0), time(9, 0));
            KorvenHarness.checkEq(name + " refused", 0, refused);
        }
        KorvenHarness.checkEq("CameraQueryFile null camera", 0, k.CameraQueryFile(0, 2, 1, 1, 4, time(8, 0), time(9, 0)));
        KorvenHarness.checkEq("CameraQueryFileTimeRange null time", 0,
                k.CameraQueryFileTimeRange(cam, 2, 1, 1, 4, null, time(9, 0)));
        KorvenHarness.checkEq("CameraFileListMoveFirst null list", -1, k.CameraFileListMoveFirst(cam, 0));
        KorvenHarness.check("CameraGetNextFile null list", k.CameraGetNextFile(cam, 0, new TFileInfo()) == null);
        KorvenHarness.checkEq("CameraFileListRelease null list", -1, k.CameraFileListRelease(cam, 0));
    }

    // ---- Recording plan (type 50) and video widgets (type 71) ------------------------------------

    public static class TDevRecordPlan {
        public int iChNo;
        public int iRecState;
        public int iPacketLength;
        public int iPreRecord;
        public boolean bOpenAudio;
        public int iRecStream;
        public boolean bOpenGeneral;
        public boolean bOpenCheckAlarm;
        public boolean bOpenInputAlarm;
        public String sRecordMode;
        public boolean bRedundancy;
        public com.Player.Source.TDevRecordPlanExWeekSect[] tDevRecordPlanExWeekSects;
    }

    public static class TVideoWidgetAttribute {
        public int iChannelNum;
        public com.Player.Source.TVideoWidget[] ivideoWidget;
    }

    /** The plan's 32-bit fields: Java name and offset (bOpen... read as booleans). */
    static final Object[][] PLAN_WORDS = {
        {"iChNo", 0}, {"iRecState", 4}, {"iPacketLength", 8}, {"iPreRecord", 12}, {"bOpenAudio", 16},
        {"iRecStream", 20}, {"bOpenGeneral", 24}, {"bOpenCheckAlarm", 28}, {"bOpenInputAlarm", 32},
        {"bRedundancy", 908},
    };

    /** Section s (0..41, day-major) of a plan: begin and end times distinct per section. */
    static int[] sectTimes(int s, int salt) {
        return new int[] {s % 24, (s + salt) % 60, (2 * s + salt) % 60, (s + 1) % 24, (3 * s + salt) % 60, (s + 7) % 60};
    }

    /**
     * A 912-byte plan: channel ch, a distinct value per word (booleans alternate), the 42
     * sections from 36 (three mask flags, begin, end; 20 bytes each) and the mode text at 876.
     */
    static byte[] planRecord(int ch, int salt, String mode) {
        byte[] r = new byte[912];
        for (int i = 0; i < PLAN_WORDS.length; i++) {
            String n = (String) PLAN_WORDS[i][0];
            int v = n.startsWith("b") ? (i + salt) % 2 == 0 ? 5 : 0 : 1000 * (i + 1) + salt;
            le(r).putInt((Integer) PLAN_WORDS[i][1], v);
        }
        le(r).putInt(0, ch);
        for (int s = 0; s < 42; s++) {
            int o = 36 + 20 * s;
            le(r).putInt(o, s % 2).putInt(o + 4, (s / 2) % 2).putInt(o + 8, (s + salt) % 3 == 0 ? 1 : 0);
            int[] t = sectTimes(s, salt);
            for (int k = 0; k < 3; k++) {
                r[o + 12 + k] = (byte) t[k];
                r[o + 16 + k] = (byte) t[3 + k];
            }
        }
        putText(r, 876, 32, mode);
        return r;
    }

    static boolean planMatches(TDevRecordPlan p, byte[] r, String mode) throws Exception {
        for (Object[] w : PLAN_WORDS) {
            Field f = TDevRecordPlan.class.getField((String) w[0]);
            int v = le(r).getInt((Integer) w[1]);
            Object got = f.get(p);
            if (f.getType() == boolean.class ? !got.equals(v != 0) : !got.equals(v)) {
                return false;
            }
        }
        if (!mode.equals(p.sRecordMode) || p.tDevRecordPlanExWeekSects == null || p.tDevRecordPlanExWeekSects.length != 7) {
            return false;
        }
        for (int d = 0; d < 7; d++) {
            com.Player.Source.TRecordPlanTimeSect[] ts = p.tDevRecordPlanExWeekSects[d].tTimeSect;
            if (ts == null || ts.length != 6) {
                return false;
            }
            for (int s = 0; s < 6; s++) {
                int o = 36 + 20 * (6 * d + s);
                com.Player.Source.TRecordPlanTime b = ts[s].tBeginTime;
                com.Player.Source.TRecordPlanTime e = ts[s].tEndTime;
                if (b.iHour != r[o + 12] || b.iMinute != r[o + 13] || b.iSecond != r[o + 14] || e.iHour != r[o + 16]
                        || e.iMinute != r[o + 17] || e.iSecond != r[o + 18]) {
                    return false;
                }
            }
        }
        return true;
    }

    /** A complete plan object with the values of planRecord(ch, salt, mode). */
    static TDevRecordPlan planObject(int ch, int salt, String mode) throws Exception {
        byte[] r = planRecord(ch, salt, mode);
        TDevRecordPlan p = new TDevRecordPlan();
        for (Object[] w : PLAN_WORDS) {
            Field f = TDevRecordPlan.class.getField((String) w[0]);
            int v = le(r).getInt((Integer) w[1]);
            if (f.getType() == boolean.class) {
                f.setBoolean(p, v != 0);
            } else {
                f.setInt(p, v);
            }
        }
        p.sRecordMode = mode;
        p.tDevRecordPlanExWeekSects = new com.Player.Source.TDevRecordPlanExWeekSect[7];
        for (int d = 0; d < 7; d++) {
            com.Player.Source.TDevRecordPlanExWeekSect day = new com.Player.Source.TDevRecordPlanExWeekSect();
            day.tTimeSect = new com.Player.Source.TRecordPlanTimeSect[6];
            for (int s = 0; s < 6; s++) {
                int[] t = sectTimes(6 * d + s, salt);
                com.Player.Source.TRecordPlanTimeSect ts = new com.Player.Source.TRecordPlanTimeSect();
                ts.tBeginTime = new com.Player.Source.TRecordPlanTime();
                ts.tEndTime = new com.Player.Source.TRecordPlanTime();
                ts.tBeginTime.iHour = t[0];
                ts.tBeginTime.iMinute = t[1];
                ts.tBeginTime.iSecond = t[2];
                ts.tEndTime.iHour = t[3];
                ts.tEndTime.iMinute = t[4];
                ts.tEndTime.iSecond = t[5];
                day.tTimeSect[s] = ts;
            }
            p.tDevRecordPlanExWeekSects[d] = day;
        }
        return p;
    }

    static void recordPlan(Korven k, long cam) throws Exception {
        KorvenTestHooks.scriptClear();
        byte[] rec = planRecord(3, 0, "always \u00e9");
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(50, rec));
        TDevRecordPlan p = new TDevRecordPlan();
        p.iChNo = 3;
        KorvenHarness.checkEq("CameraGetDevRecordPlan", 0, k.CameraGetDevRecordPlan(cam, p));
        byte[] req = KorvenTestHooks.orderBody(GET_CONFIG);
        KorvenHarness.check("CameraGetDevRecordPlan asks type 50 for the object's channel",
                req != null && req.length == 16 && i32(req, 4) == 50 && i32(req, 12) == 3);
        KorvenHarness.check("CameraGetDevRecordPlan fills every field and the week", planMatches(p, rec, "always \u00e9"));
        TDevRecordPlan fresh = new TDevRecordPlan();
        Object[][] fails = {
            {"record of 913 bytes", answer(50, Arrays.copyOf(rec, 913)), 0, 4},
            {"record of 911 bytes", answer(50, Arrays.copyOf(rec, 911)), 0, 4},
            {"refused", null, REFUSED, 2},
            {"no data", answer(50, new byte[0]), 0, 3},
        };
        for (Object[] f : fails) {
            KorvenTestHooks.scriptAnswer(GET_CONFIG, (Integer) f[2], (byte[]) f[1]);
            KorvenHarness.checkEq("CameraGetDevRecordPlan " + f[0], (Integer) f[3], k.CameraGetDevRecordPlan(cam, fresh));
        }
        KorvenHarness.check("CameraGetDevRecordPlan failures leave the object untouched",
                fresh.tDevRecordPlanExWeekSects == null && fresh.iRecState == 0 && fresh.sRecordMode == null);
        KorvenHarness.checkEq("CameraGetDevRecordPlan null camera", 99, k.CameraGetDevRecordPlan(0, fresh));
        KorvenHarness.checkEq("CameraGetDevRecordPlan null object", 98, k.CameraGetDevRecordPlan(cam, null));

        // The setter writes the object over the device's plan: the sections' mask flags (no Java
        // field) stay the device's, everything else is the object's.
        KorvenTestHooks.scriptClear();
        byte[] device = planRecord(3, 1, "device mode");
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(50, device));
        TDevRecordPlan set = planObject(3, 2, "schedule");
        byte[] want = planRecord(3, 2, "schedule");
        for (Object[] w : PLAN_WORDS) {
            if (((String) w[0]).startsWith("b")) {
                int off = (Integer) w[1];
                le(want).putInt(off, le(want).getInt(off) != 0 ? 1 : 0);
            }
        }
        for (int s = 0; s < 42; s++) {
            System.arraycopy(device, 36 + 20 * s, want, 36 + 20 * s, 12);
        }
        KorvenHarness.checkEq("CameraSetDevRecordPlan", 0, k.CameraSetDevRecordPlan(cam, set));
        req = KorvenTestHooks.orderBody(GET_CONFIG);
        KorvenHarness.check("CameraSetDevRecordPlan reads the channel's plan first",
                req != null && req.length == 16 && i32(req, 4) == 50 && i32(req, 12) == 3);
        byte[] body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraSetDevRecordPlan sends type 50 and 912 bytes",
                body != null && body.length == 12 + 912 && i32(body, 4) == 50 && i32(body, 8) == 912);
        KorvenHarness.check("CameraSetDevRecordPlan sends the object over the device's plan",
                body != null && Arrays.equals(want, Arrays.copyOfRange(body, 12, body.length)));
        KorvenTestHooks.scriptAnswer(SET_CONFIG, 5, null);
        KorvenHarness.check("CameraSetDevRecordPlan refused is a failure", k.CameraSetDevRecordPlan(cam, set) != 0);

        // Incomplete objects: 98 and nothing asked or sent.
        TDevRecordPlan noWeek = planObject(3, 2, "x");
        noWeek.tDevRecordPlanExWeekSects = null;
        TDevRecordPlan shortDay = planObject(3, 2, "x");
        shortDay.tDevRecordPlanExWeekSects[6].tTimeSect = Arrays.copyOf(shortDay.tDevRecordPlanExWeekSects[6].tTimeSect, 5);
        TDevRecordPlan noEnd = planObject(3, 2, "x");
        noEnd.tDevRecordPlanExWeekSects[2].tTimeSect[4].tEndTime = null;
        Object[][] incomplete = {{"without the week", noWeek}, {"with a short day", shortDay},
            {"without an end time", noEnd}, {"a class without the fields", new TFaceDetectOnly()}, {"null", null}};
        for (Object[] row : incomplete) {
            KorvenTestHooks.scriptClear();
            KorvenHarness.checkEq("CameraSetDevRecordPlan " + row[0], 98, call(k, "CameraSetDevRecordPlan", cam, row[1]));
            KorvenHarness.check("CameraSetDevRecordPlan " + row[0] + " sends nothing",
                    KorvenTestHooks.orderBody(GET_CONFIG) == null && KorvenTestHooks.orderBody(SET_CONFIG) == null);
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(50, new byte[0]));
        KorvenHarness.checkEq("CameraSetDevRecordPlan when the plan came back empty", 3, k.CameraSetDevRecordPlan(cam, set));
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(50, new byte[900]));
        KorvenHarness.checkEq("CameraSetDevRecordPlan when the plan came back short", 4, k.CameraSetDevRecordPlan(cam, set));
        KorvenHarness.check("CameraSetDevRecordPlan sends nothing over a plan it could not read",
                KorvenTestHooks.orderBody(SET_CONFIG) == null);
        // A device that does not read plans: the object's fields over zeros.
        KorvenTestHooks.scriptAnswer(GET_CONFIG, REFUSED, null);
        KorvenHarness.checkEq("CameraSetDevRecordPlan on a device that does not read plans", 0,
                k.CameraSetDevRecordPlan(cam, set));
        for (int s = 0; s < 42; s++) {
            Arrays.fill(want, 36 + 20 * s, 36 + 20 * s + 12, (byte) 0);
        }
        body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraSetDevRecordPlan sends the object over zeros",
                body != null && Arrays.equals(want, Arrays.copyOfRange(body, 12, body.length)));
        KorvenHarness.checkEq("CameraSetDevRecordPlan null camera", 99, k.CameraSetDevRecordPlan(0, set));
    }

    /**
     * A 72964-byte widget table: the count, then 64 widgets of 1140 bytes: title 0 (128), serial
     * 128 (128), title colours 256 / 292, title encode 288 and preview 324 flags, title position
     * 328, eight 88-byte covers from 344 (back colour, encode flag 32, front colour 36, preview
     * flag 68, position 72), cover count 1048, time colours 1052 / 1088, time encode 1084 and
     * preview 1120 flags, time position 1124. Every byte carries something distinct.
     */
    static byte[] widgetTable(int count, int salt) {
        byte[] r = new byte[72964];
        le(r).putInt(0, count);
        for (int w = 0; w < 64; w++) {
            int o = 4 + 1140 * w;
            for (int i = 128; i < 1140; i++) {
                r[o + i] = (byte) (w + i + salt);
            }
            putText(r, o, 128, "title " + w + "/" + salt);
            Arrays.fill(r, o + 288, o + 292, (byte) 0);
            le(r).putInt(o + 288, (w + salt) % 2).putInt(o + 1084, (w + salt + 1) % 2).putInt(o + 1048, 100 * w + salt);
            for (int c = 0; c < 8; c++) {
                int co = o + 344 + 88 * c;
                le(r).putInt(co + 68, (w + c + salt) % 2);
                for (int q = 0; q < 4; q++) {
                    le(r).putInt(co + 72 + 4 * q, 10000 * w + 100 * c + q + salt);
                }
            }
        }
        return r;
    }

    static boolean widgetsMatch(TVideoWidgetAttribute a, byte[] r) {
        int n = le(r).getInt(0);
        if (a.iChannelNum != n || a.ivideoWidget == null || a.ivideoWidget.length != n) {
            return false;
        }
        for (int w = 0; w < n; w++) {
            int o = 4 + 1140 * w;
            com.Player.Source.TVideoWidget v = a.ivideoWidget[w];
            String title = new String(r, o, 128, StandardCharsets.UTF_8).replaceAll("\u0000.*", "");
            if (!title.equals(v.sName) || v.titlebIfEncodeBlend != (le(r).getInt(o + 288) != 0)
                    || v.timebIfEncodeBlend != (le(r).getInt(o + 1084) != 0) || v.iCoversNum != le(r).getInt(o + 1048)
                    || v.tCovers == null || v.tCovers.length != 8) {
                return false;
            }
            for (int c = 0; c < 8; c++) {
                int co = o + 344 + 88 * c;
                com.Player.Source.TVideoCover cv = v.tCovers[c];
                if (cv.bIfPreviewBlend != (le(r).getInt(co + 68) != 0) || cv.tRelativePos == null
                        || cv.tRelativePos.length != 4) {
                    return false;
                }
                for (int q = 0; q < 4; q++) {
                    if (cv.tRelativePos[q] != le(r).getInt(co + 72 + 4 * q)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    /** Java widgets (count of them) with the values widgetTable(count, salt) holds in the named fields. */
    static TVideoWidgetAttribute widgetObject(int count, int salt) {
        byte[] r = widgetTable(count, salt);
        TVideoWidgetAttribute a = new TVideoWidgetAttribute();
        a.iChannelNum = count;
        a.ivideoWidget = new com.Player.Source.TVideoWidget[count];
        for (int w = 0; w < count; w++) {
            int o = 4 + 1140 * w;
            com.Player.Source.TVideoWidget v = new com.Player.Source.TVideoWidget();
            v.sName = "title " + w + "/" + salt;
            v.titlebIfEncodeBlend = le(r).getInt(o + 288) != 0;
            v.timebIfEncodeBlend = le(r).getInt(o + 1084) != 0;
            v.iCoversNum = le(r).getInt(o + 1048);
            v.tCovers = new com.Player.Source.TVideoCover[8];
            for (int c = 0; c < 8; c++) {
                int co = o + 344 + 88 * c;
                com.Player.Source.TVideoCover cv = new com.Player.Source.TVideoCover();
                cv.bIfPreviewBlend = le(r).getInt(co + 68) != 0;
                cv.tRelativePos = new int[4];
                for (int q = 0; q < 4; q++) {
                    cv.tRelativePos[q] = le(r).getInt(co + 72 + 4 * q);
                }
                v.tCovers[c] = cv;
            }
            a.ivideoWidget[w] = v;
        }
        return a;
    }

    static void videoWidgets(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        for (int count : new int[] {3, 64, 0}) {
            byte[] rec = widgetTable(count, count);
            KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(71, rec));
            TVideoWidgetAttribute a = new TVideoWidgetAttribute();
            KorvenHarness.checkEq("CameraGetVideoWidgetAttribute " + count + " widgets", 0,
                    k.CameraGetVideoWidgetAttribute(cam, a));
            KorvenHarness.check("CameraGetVideoWidgetAttribute " + count + " widgets fills every field",
                    widgetsMatch(a, rec));
        }
        byte[] req = KorvenTestHooks.orderBody(GET_CONFIG);
        KorvenHarness.check("CameraGetVideoWidgetAttribute asks type 71", req != null && i32(req, 4) == 71);
        TVideoWidgetAttribute fresh = new TVideoWidgetAttribute();
        byte[] good = widgetTable(2, 0);
        Object[][] fails = {
            {"count 65", 0, answer(71, widgetTable(65, 0)), -4},
            {"count -1", 0, answer(71, widgetTable(-1, 0)), -4},
            {"record one byte short", 0, answer(71, Arrays.copyOf(good, 72963)), -4},
            {"refused", REFUSED, null, -2},
            {"no data", 0, answer(71, new byte[0]), -3},
        };
        for (Object[] f : fails) {
            KorvenTestHooks.scriptAnswer(GET_CONFIG, (Integer) f[1], (byte[]) f[2]);
            KorvenHarness.checkEq("CameraGetVideoWidgetAttribute " + f[0], (Integer) f[3],
                    k.CameraGetVideoWidgetAttribute(cam, fresh));
        }
        KorvenHarness.check("CameraGetVideoWidgetAttribute failures leave the object untouched",
                fresh.iChannelNum == 0 && fresh.ivideoWidget == null);
        KorvenHarness.checkEq("CameraGetVideoWidgetAttribute null camera", -1, k.CameraGetVideoWidgetAttribute(0, fresh));
        KorvenHarness.checkEq("CameraGetVideoWidgetAttribute null object", 98, k.CameraGetVideoWidgetAttribute(cam, null));

        // The setter: the object's two widgets over the device's five; the colours, serial
        // numbers and positions without a Java field, and the widgets past the count, stay.
        KorvenTestHooks.scriptClear();
        byte[] device = widgetTable(5, 7);
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(71, device));
        byte[] want = device.clone();
        byte[] mine = widgetTable(2, 9);
        le(want).putInt(0, 2);
        for (int w = 0; w < 2; w++) {
            int o = 4 + 1140 * w;
            System.arraycopy(mine, o, want, o, 128);
            for (int off : new int[] {288, 1048, 1084}) {
                System.arraycopy(mine, o + off, want, o + off, 4);
            }
            for (int c = 0; c < 8; c++) {
                int co = o + 344 + 88 * c;
                System.arraycopy(mine, co + 68, want, co + 68, 20);
            }
        }
        KorvenHarness.checkEq("CameraSetVideoWidgetAttribute", 0, k.CameraSetVideoWidgetAttribute(cam, widgetObject(2, 9)));
        byte[] body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraSetVideoWidgetAttribute sends type 71 and 72964 bytes",
                body != null && body.length == 12 + 72964 && i32(body, 4) == 71 && i32(body, 8) == 72964);
        KorvenHarness.check("CameraSetVideoWidgetAttribute sends the object over the device's table",
                body != null && Arrays.equals(want, Arrays.copyOfRange(body, 12, body.length)));
        KorvenTestHooks.scriptAnswer(SET_CONFIG, 5, null);
        KorvenHarness.checkEq("CameraSetVideoWidgetAttribute refused", -2,
                k.CameraSetVideoWidgetAttribute(cam, widgetObject(2, 9)));

        TVideoWidgetAttribute tooFew = widgetObject(2, 9);
        tooFew.iChannelNum = 3;
        TVideoWidgetAttribute tooMany = widgetObject(2, 9);
        tooMany.iChannelNum = 65;
        TVideoWidgetAttribute shortPos = widgetObject(2, 9);
        shortPos.ivideoWidget[1].tCovers[7].tRelativePos = new int[3];
        TVideoWidgetAttribute noCovers = widgetObject(2, 9);
        noCovers.ivideoWidget[0].tCovers = null;
        Object[][] incomplete = {{"count beyond the array", tooFew}, {"count 65", tooMany},
            {"a short position", shortPos}, {"without covers", noCovers}, {"null", null}};
        for (Object[] row : incomplete) {
            KorvenTestHooks.scriptClear();
            KorvenHarness.checkEq("CameraSetVideoWidgetAttribute " + row[0], 98,
                    k.CameraSetVideoWidgetAttribute(cam, row[1]));
            KorvenHarness.check("CameraSetVideoWidgetAttribute " + row[0] + " sends nothing",
                    KorvenTestHooks.orderBody(GET_CONFIG) == null && KorvenTestHooks.orderBody(SET_CONFIG) == null);
        }
        KorvenTestHooks.scriptAnswer(GET_CONFIG, 0, answer(71, new byte[0]));
        KorvenHarness.checkEq("CameraSetVideoWidgetAttribute when the table came back empty", -3,
                k.CameraSetVideoWidgetAttribute(cam, widgetObject(2, 9)));
        KorvenHarness.check("CameraSetVideoWidgetAttribute sends nothing over a table it could not read",
                KorvenTestHooks.orderBody(SET_CONFIG) == null);
        // A device that does not read widgets (a QXSP device): the object's fields over zeros.
        KorvenTestHooks.scriptAnswer(GET_CONFIG, REFUSED, null);
        KorvenHarness.checkEq("CameraSetVideoWidgetAttribute on a device that does not read widgets", 0,
                k.CameraSetVideoWidgetAttribute(cam, widgetObject(2, 9)));
        byte[] zeros = new byte[72964];
        le(zeros).putInt(0, 2);
        for (int w = 0; w < 2; w++) {
            int o = 4 + 1140 * w;
            System.arraycopy(mine, o, zeros, o, 128);
            for (int off : new int[] {288, 1048, 1084}) {
                System.arraycopy(mine, o + off, zeros, o + off, 4);
            }
            for (int c = 0; c < 8; c++) {
                System.arraycopy(mine, o + 344 + 88 * c + 68, zeros, o + 344 + 88 * c + 68, 20);
            }
        }
        body = KorvenTestHooks.orderBody(SET_CONFIG);
        KorvenHarness.check("CameraSetVideoWidgetAttribute sends the object over zeros",
                body != null && Arrays.equals(zeros, Arrays.copyOfRange(body, 12, body.length)));
        KorvenHarness.checkEq("CameraSetVideoWidgetAttribute null camera", -1,
                k.CameraSetVideoWidgetAttribute(0, widgetObject(2, 9)));
    }

    // ---- Recording dates ---------------------------------------------------------------------

    public static class TFileDate {
        public int iCreateMode;
        public int iAlarmEvent;
        public int year;
        public int month;
        public int day;
    }

    /**
     * The answer of 772: the 52-byte order copy (count at 48), then 28-byte date records (date at
     * 0: u16 year, u8 month, u8 day; channel 4; create mode 8; alarm event 12).
     */
    static byte[] dateRecords(int count, int records) {
        byte[] b = new byte[52 + 28 * records];
        le(b).putInt(48, count);
        for (int i = 0; i < records; i++) {
            int o = 52 + 28 * i;
            le(b).putShort(o, (short) 2026);
            b[o + 2] = 12;
            b[o + 3] = (byte) (10 + i);
            le(b).putInt(o + 4, 2).putInt(o + 8, 40 + i).putInt(o + 12, 70 + i);
        }
        return b;
    }

    static void fileDates(Korven k, long cam) {
        KorvenTestHooks.scriptClear();
        KorvenTestHooks.scriptAnswer(772, 0, dateRecords(3, 3));
        TDevTime from = time(8, 0);
        from.iDay = 1;
        long list = k.CameraQueryFileDateRange(cam, 2, 1, 6, 4, from, time(9, 0));
        KorvenHarness.check("CameraQueryFileDateRange", list != 0);
        byte[] body = KorvenTestHooks.orderBody(772);
        KorvenHarness.check("CameraQueryFileDateRange sends channel, stream, type, create mode and dates",
                body != null && body.length == 52 && i32(body, 4) == 2 && i32(body, 8) == 1 && i32(body, 12) == 6
                && i32(body, 16) == 4 && le(body).getShort(40) == 2026 && body[42] == 12 && body[43] == 1
                && le(body).getShort(44) == 2026 && body[46] == 12 && body[47] == 14);
        KorvenHarness.checkEq("CameraFileListMoveFirst of dates", 1, k.CameraFileListMoveFirst(cam, list));
        for (int i = 0; i < 3; i++) {
            TFileDate d = new TFileDate();
            KorvenHarness.checkEq("CameraGetNextFileDate " + i, 1, k.CameraGetNextFileDate(cam, list, d));
            KorvenHarness.check("CameraGetNextFileDate " + i + " fields", d.year == 2026 && d.month == 12
                    && d.day == 10 + i && d.iCreateMode == 40 + i && d.iAlarmEvent == 70 + i);
        }
        TFileDate end = new TFileDate();
        KorvenHarness.checkEq("CameraGetNextFileDate at the end", 0, k.CameraGetNextFileDate(cam, list, end));
        KorvenHarness.check("CameraGetNextFileDate at the end leaves the object", end.year == 0);
        KorvenHarness.checkEq("CameraFileListMoveFirst rewinds the dates", 1, k.CameraFileListMoveFirst(cam, list));
        KorvenHarness.checkEq("CameraGetNextFileDate after the rewind", 1, k.CameraGetNextFileDate(cam, list, end));
        KorvenHarness.checkEq("CameraGetNextFileDate null object", 0, k.CameraGetNextFileDate(cam, list, null));
        KorvenHarness.checkEq("CameraFileListRelease of dates", 1, k.CameraFileListRelease(cam, list));
        // A count the answer does not hold, no dates, a refusal.
        KorvenTestHooks.scriptAnswer(772, 0, dateRecords(4, 3));
        long bad = k.CameraQueryFileDateRange(cam, 2, 1, 6, 4, from, time(9, 0));
        KorvenHarness.check("CameraQueryFileDateRange count beyond the answer gives no list or an empty one",
                bad == 0 || k.CameraGetNextFileDate(cam, bad, new TFileDate()) == 0);
        if (bad != 0) {
            k.CameraFileListRelease(cam, bad);
        }
        KorvenTestHooks.scriptAnswer(772, 0, dateRecords(0, 0));
        long none = k.CameraQueryFileDateRange(cam, 2, 1, 6, 4, from, time(9, 0));
        KorvenHarness.check("CameraQueryFileDateRange without dates", none != 0);
        KorvenHarness.checkEq("CameraGetNextFileDate of an empty list", 0, k.CameraGetNextFileDate(cam, none, new TFileDate()));
        k.CameraFileListRelease(cam, none);
        KorvenTestHooks.scriptAnswer(772, 5, null);
        KorvenHarness.checkEq("CameraQueryFileDateRange refused", 0, k.CameraQueryFileDateRange(cam, 2, 1, 6, 4, from, time(9, 0)));
        KorvenHarness.checkEq("CameraQueryFileDateRange null camera", 0, k.CameraQueryFileDateRange(0, 2, 1, 6, 4, from, time(9, 0)));
        KorvenHarness.checkEq("CameraQueryFileDateRange null time", 0, k.CameraQueryFileDateRange(cam, 2, 1, 6, 4, from, null));
        KorvenHarness.checkEq("CameraGetNextFileDate null list", 0, k.CameraGetNextFileDate(cam, 0, new TFileDate()));
        KorvenHarness.checkEq("CameraGetNextFileDate null camera", 0, k.CameraGetNextFileDate(0, 1, new TFileDate()));
    }

    // ---- End to end with the QXSP device simulator ---------------------------------------------

    /** An object of a LAYOUTS class with a distinct value per field it writes; iChNo = ch. */
    static Object filled(Class<?> cls, F[] fs, int ch) throws Exception {
        Object o = cls.getDeclaredConstructor().newInstance();
        for (int i = 0; i < fs.length; i++) {
            F f = fs[i];
            Field jf = cls.getField(f.name);
            if (f.kind == 'S') {
                jf.set(o, text(f, i));
            } else if (f.kind == 'J') {
                long[] words = new long[f.width / 4];
                for (int w = 0; w < words.length; w++) {
                    words[w] = 7 * w + i;
                }
                jf.set(o, words);
            } else if (f.kind == 'Z') {
                jf.setBoolean(o, number(f, i) != 0);
            } else if (f.kind == 'I') {
                jf.setInt(o, f.name.equals("iChNo") ? ch : (int) number(f, i));
            }
        }
        return o;
    }

    /**
     * Java -> library -> QXSP simulator and back, on a camera by address: a set and a get of every
     * writable configuration type (the simulator keeps what was set, per channel where the record
     * names one), a record search walked and released, and a download's frames pulled through
     * CameraRecFileGetFrame.
     */
    static void qxspRoundTrips(Korven k, long client, int simPort) throws Exception {
        long cam = k.RTSCreateCameraOfAddr(client, 1009, "127.0.0.1", simPort, "admin", "admin123", 0, 0);
        KorvenHarness.check("QXSP round trips: camera", cam != 0);
        KorvenHarness.checkEq("QXSP round trips: connect", 1, k.CameraConnectAtTimeout(cam, 10000));
        for (String[][] row : METHODS) {
            if (row[1].length == 0 || row[2].length == 0) {
                continue;
            }
            if (row[0][0].equals("TEmailConfig")) {
                // A QXSP device reads no e-mail settings: written, and the read refused.
                TEmailConfig mail = (TEmailConfig) filled(TEmailConfig.class, fields(layout("TEmailConfig")), 0);
                KorvenHarness.checkEq("QXSP CameraSetEmailConfig", 0, k.CameraSetEmailConfig(cam, mail));
                KorvenHarness.checkEq("QXSP CameraGetEmailConfig refused", 2, k.CameraGetEmailConfig(cam, new TEmailConfig()));
                continue;
            }
            Class<?> cls = Class.forName("CameraChecks$" + row[0][0]);
            F[] fs = fields(layout(row[0][0]));
            String get = row[1][row[1].length - 1];  // the Ex getter where there is one: it names the channel
            int ch = get.endsWith("Ex") ? 1 : 0;
            Object set = filled(cls, fs, ch);
            KorvenHarness.checkEq("QXSP " + row[2][0], 0, call(k, row[2][0], cam, set));
            Object got = cls.getDeclaredConstructor().newInstance();
            if (ch != 0) {
                cls.getField("iChNo").setInt(got, ch);
            }
            KorvenHarness.checkEq("QXSP " + get, 0, call(k, get, cam, got));
            for (F f : fs) {
                if (f.kind == 'S' || f.kind == 'Z' || f.kind == 'I') {
                    Object a = cls.getField(f.name).get(set);
                    Object b = cls.getField(f.name).get(got);
                    KorvenHarness.check("QXSP " + get + " " + f.name + " round trip (" + a + ", " + b + ")", a.equals(b));
                }
            }
        }
        TDevRecordPlan plan = planObject(1, 4, "e2e plan");
        KorvenHarness.checkEq("QXSP CameraSetDevRecordPlan", 0, k.CameraSetDevRecordPlan(cam, plan));
        TDevRecordPlan planBack = new TDevRecordPlan();
        planBack.iChNo = 1;
        KorvenHarness.checkEq("QXSP CameraGetDevRecordPlan", 0, k.CameraGetDevRecordPlan(cam, planBack));
        KorvenHarness.check("QXSP recording plan round trip", planMatches(planBack, planRecord(1, 4, "e2e plan"), "e2e plan"));
        // A QXSP device reads neither widgets nor channel titles: widgets are written (over zeros),
        // their read and the titles' read-modify-write are refused.
        KorvenHarness.checkEq("QXSP CameraSetVideoWidgetAttribute", 0, k.CameraSetVideoWidgetAttribute(cam, widgetObject(2, 6)));
        KorvenHarness.checkEq("QXSP CameraGetVideoWidgetAttribute refused", -2,
                k.CameraGetVideoWidgetAttribute(cam, new TVideoWidgetAttribute()));
        KorvenHarness.checkEq("QXSP CameraSetChName refused", 2, k.CameraSetChName(cam, 3, "gate"));
        TFaceDetect face = new TFaceDetect();
        face.bIfEnable = true;
        KorvenHarness.checkEq("QXSP CameraSetFaceDetectAlarm", 0, k.CameraSetFaceDetectAlarm(cam, face));
        TKeyboard key = new TKeyboard();
        key.i_iKeyValue = 13;
        key.i_sReserve = "";
        KorvenHarness.checkEq("QXSP CameraKeyboard", 0, k.CameraKeyboard(cam, key));
        KorvenHarness.checkEq("QXSP CameraFormateStorage", 1, k.CameraFormateStorage(cam, 1));

        // The simulator's recordings of the day: walked twice, then released.
        TSearchTime from = new TSearchTime();
        from.year = 2024;
        from.month = 3;
        from.day = 1;
        TSearchTime to = new TSearchTime();
        to.year = 2024;
        to.month = 3;
        to.day = 1;
        to.hour = 23;
        long list = k.CameraSearchRecFile(cam, from, to, 0xFF);
        KorvenHarness.check("QXSP CameraSearchRecFile", list != 0);
        String first = null;
        for (int pass = 0; pass < 2; pass++) {
            KorvenHarness.checkEq("QXSP CameraSearchMoveFirst", 1, k.CameraSearchMoveFirst(cam, list));
            int n = 0;
            for (TRecFile f = new TRecFile(); k.CameraGetNextRecFile(cam, list, f) != null; f = new TRecFile()) {
                KorvenHarness.check("QXSP recording " + n + " (" + f.FileName + " at " + f.shour + ":" + f.sminute + ")",
                        f.FileName != null && f.FileName.startsWith("ch00_rec00" + n + "_") && f.syear == 2024
                        && f.shour == 8 && f.sminute == 10 * n);
                if (first == null) {
                    first = f.FileName;
                }
                n++;
            }
            KorvenHarness.checkEq("QXSP recordings found", 3, n);
        }
        KorvenHarness.checkEq("QXSP CameraSearchRelease", 1, k.CameraSearchRelease(cam, list));

        // The first recording downloaded: its frames come through CameraRecFileGetFrame.
        KorvenHarness.checkEq("QXSP CameraRecFileStartDown", 1, k.CameraRecFileStartDown(cam, first, 0, from, to));
        com.stream.TMediaFrameInfo info = new com.stream.TMediaFrameInfo();
        int frames = 0;
        boolean ok = true;
        for (byte[] f = k.CameraRecFileGetFrame(cam, 5000, info); f != null && frames < 50;
             f = k.CameraRecFileGetFrame(cam, 5000, info)) {
            ok &= f.length > 0 && info.iLen == f.length;
            frames++;
        }
        KorvenHarness.check("QXSP download frames (" + frames + ")", frames >= 50 && ok);
        KorvenHarness.checkEq("QXSP CameraRecFileStopDown", 0, k.CameraRecFileStopDown(cam));
        KorvenHarness.checkEq("QXSP round trips: disconnect", 1, k.HsumCameraDisconnect(cam));
        KorvenHarness.checkEq("QXSP round trips: destroy", 0, k.RTSDestroyCamera(client, cam));
    }
}
