import com.stream.Korven;
import com.stream.NewAllStreamParser;
import com.stream.TFileListNode;
import com.stream.TUserRights;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The entry points of arming, alarm records, notification and push settings, pushed messages,
 * device sharing, the alarm receive server and pre-connection: wrong input offline, and the rest
 * against the account simulator (user "alarms" of run_harness.py) and the alarm server simulator,
 * which the checks drive through the runner's control port. The data classes are the
 * application's; these nested ones declare the fields the rows name.
 */
final class AlarmChecks {
    private AlarmChecks() {
    }

    public static final class TArmInfo {
        public boolean bIfSetAlarm;
        public String sAlarmTypeTable;
        public int iArmState;
        public int iNotifyState;
        public int iActionState;
        public int iNotifyNum;
        public int iNotifyType_1;
        public String sNotifyParam_1;
        public int iNotifyType_2;
        public String sNotifyParam_2;
        public int iNotifyType_3;
        public String sNotifyParam_3;
        public int iNotifyType_4;
        public String sNotifyParam_4;
        public int iNotifyType_5;
        public String sNotifyParam_5;
        public int iNotifyType_6;
        public String sNotifyParam_6;
        public int iActionNum;
        public int iActionType;
        public int iStopType;
        public int iPhotoSpaceTime;
        public int iActionValue1;
        public int iActionValue2;

        /** Every field spoiled, so that a field the query leaves alone shows. */
        static TArmInfo spoiled() {
            TArmInfo a = new TArmInfo();
            a.iArmState = a.iNotifyState = a.iActionState = a.iNotifyNum = a.iActionNum = -99;
            a.iNotifyType_1 = a.iNotifyType_2 = a.iNotifyType_3 = a.iNotifyType_4 = a.iNotifyType_5 = a.iNotifyType_6 = -99;
            a.sNotifyParam_1 = a.sNotifyParam_2 = a.sNotifyParam_3 = a.sNotifyParam_4 = a.sNotifyParam_5 = "junk";
            a.sNotifyParam_6 = "junk";
            a.iActionType = a.iStopType = a.iPhotoSpaceTime = a.iActionValue1 = a.iActionValue2 = -99;
            a.sAlarmTypeTable = "junk";
            return a;
        }

        String notifies() {
            return String.format("%d:%s %d:%s %d:%s %d:%s %d:%s %d:%s", iNotifyType_1, sNotifyParam_1, iNotifyType_2,
                    sNotifyParam_2, iNotifyType_3, sNotifyParam_3, iNotifyType_4, sNotifyParam_4, iNotifyType_5,
                    sNotifyParam_5, iNotifyType_6, sNotifyParam_6);
        }

        String action() {
            return iActionNum + ":" + iActionType + "," + iStopType + "," + iPhotoSpaceTime + "," + iActionValue1 + ","
                    + iActionValue2;
        }
    }

    public static final class TAlarmRecord {
        public String sAlarmRecordId;
        public String sDevId;
        public String sDevName;
        public int iAlarmType;
        public String tAlarmTime;
        public int iAlarmState;
        public String sAlarmInfo;
        public int dwParam1;
        public int dwParam2;

        @Override
        public String toString() {
            return String.join("|", sAlarmRecordId, sDevId, sDevName, "" + iAlarmType, tAlarmTime, "" + iAlarmState,
                    sAlarmInfo, "" + dwParam1, "" + dwParam2);
        }
    }

    public static final class TAlarmRecordTime {
        public int year;
        public int month;
        public int day;
        public int hour;
        public int minute;
        public int second;

        TAlarmRecordTime(int y, int mo, int d, int h, int mi, int s) {
            year = y;
            month = mo;
            day = d;
            hour = h;
            minute = mi;
            second = s;
        }
    }

    public static final class TPushAlarmInfo {
        public String sDevId;
        public String sDevName;
        public int iAlarmType;
        public String tAlarmTime;
        public int iAlarmState;
        public String sAlarmInfo;
        public int dwParam1;
        public int dwParam2;

        @Override
        public String toString() {
            return String.join("|", sDevId, sDevName, "" + iAlarmType, tAlarmTime, "" + iAlarmState, sAlarmInfo,
                    "" + dwParam1, "" + dwParam2);
        }
    }

    public static final class TAccepterUser {
        public String sUserId;
        public String sPopIdTable;
    }

    static final String YARD = "\u9662\u5b50";                  // the Chinese device name
    static final String INTRUDER = "\u6709\u4eba\u95ef\u5165";  // the Chinese alarm text

    // ---- The runner's control port -----------------------------------------------------------------

    static int controlPort;
    static int alarmPort;

    /** Sends a command to a simulator ("account" or "alarm") and waits until it was written. */
    static void sim(String name, String json) throws Exception {
        try (Socket s = new Socket("127.0.0.1", controlPort)) {
            OutputStream out = s.getOutputStream();
            out.write((name + " " + json + "\n").getBytes(StandardCharsets.UTF_8));
            out.flush();
            String ack = new BufferedReader(new InputStreamReader(s.getInputStream(), StandardCharsets.UTF_8)).readLine();
            KorvenHarness.check("control: " + name + " took " + json, "OK".equals(ack));
        }
        // The simulator reads its standard input on its own loop: give it a moment to act.
        Thread.sleep(100);
    }

    /** Bytes from..to of a request body; empty when the body is shorter. */
    static byte[] slice(byte[] b, int from, int to) {
        return b.length >= to ? Arrays.copyOfRange(b, from, to) : new byte[0];
    }

    static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) {
            s.append(String.format("%02x", x));
        }
        return s.toString();
    }

    // ---- Wrong input ---------------------------------------------------------------------------------

    /**
     * Answered before the library is called: 0 handles, null objects, the list -1, indexes -1 and
     * = count. A handle of 1 is not a valid object: a row that reached the library with it would
     * crash the JVM, so each such row proves its guard.
     */
    static void wrongInput(Korven k) {
        NewAllStreamParser p = new NewAllStreamParser();
        long[][] rows = {
            {0, k.CLTARMSetAlarm(0, "d", "1")},
            {0, k.CLTARMSetAlarmEx(0, "d", "1", "t")},
            {0, k.CLTARMCancelAlarm(0, "d")},
            {0, k.CLTARMSetNotifyParam(0, "d", 1, "p")},
            {0, k.CLTARMCancelNotifyParam(0, "d", 1, "p")},
            {0, k.CLTARMSetAlarmAction(0, "d", 1, 2, 3, 4, 5)},
            {0, k.CLTARMCancelAlarmAction(0, "d", 1)},
            {-1, k.CLTAlarmRecordQuery(0, "d", new TAlarmRecordTime(2026, 1, 1, 0, 0, 0),
                new TAlarmRecordTime(2026, 1, 2, 0, 0, 0), 0)},
            {-1, k.CLTAlarmRecordQuery(1, "d", null, new TAlarmRecordTime(2026, 1, 2, 0, 0, 0), 0)},
            {-1, k.CLTAlarmRecordQuery(1, "d", new TAlarmRecordTime(2026, 1, 1, 0, 0, 0), null, 0)},
            {-1, k.CLTAlarmRecordQuery(1, null, new TAlarmRecordTime(2026, 1, 1, 0, 0, 0),
                new TAlarmRecordTime(2026, 1, 2, 0, 0, 0), 0)},
            {0, k.CLTAlarmRecordQueryAll(0, "d")},
            {0, k.CLTAlarmRecordQueryAll(1, null)},
            {1, k.CLTAlarmRecordRelease(0)},
            {1, k.CLTAlarmRecordRelease(-1)},
            {1, p.CLTAlarmRecordMoveFirst(0)},
            {1, p.CLTAlarmRecordMoveFirst(-1)},
            {1, k.CLTAlarmRecordDelete(0, "r")},
            {-2, k.CLTAlarmRecordDeleteAll(0, 0, "d")},
            {-1, k.CLTAlarmRecordDeleteAll(1, 0, null)},
            {-1, k.CLTGetClientAlarmNotifyParam(0)},
            {-1, k.CLTSetClientAlarmNotifyParam(0, 1)},
            {0, k.SetClientPush(0, true)},
            {0, p.UpdateClientToken(0, "t")},
            {0, k.CLTEMPDevEmpower(0, "d", "u", "1")},
            {0, k.CLTCancelDevEmpower(0, "d", "u")},
            {0, k.CLTQueryDevAccepterUserList(0, "d")},
            {1, k.CLTReleaseDevAccepterUserList()},
            {0, k.startAlarmServer("127.0.0.1", 65536, "c", 0, "u", "a", "b", "c")},
            {0, k.startAlarmServer("127.0.0.1", -1, "c", 0, "u", "a", "b", "c")},
            {1, k.stopAlarmServer(0)},
            {-1, k.queryAlarmServerState(0)},
            {0, k.PreconnectInit(0)},
            {0, k.PreconnectDestory(0)},
            {-1, k.PreconnectAddDev(0, "{}")},
            {-1, k.PreconnectDelDev(0, "{}")},
            {-1, k.PreconnectStart(0)},
            {-1, k.PreconnectStop(0)},
        };
        for (int i = 0; i < rows.length; i++) {
            KorvenHarness.checkEq("alarm wrong-input row " + i, rows[i][0], rows[i][1]);
        }
        Object[][] nulls = {
            {"CLTARMArmQueryArmInfo(0)", k.CLTARMArmQueryArmInfo(0, "d", new TArmInfo())},
            {"CLTARMArmQueryArmInfo(null info)", k.CLTARMArmQueryArmInfo(1, "d", null)},
            {"CLTAlarmRecordGetNext(0)", k.CLTAlarmRecordGetNext(0, new TAlarmRecord())},
            {"CLTAlarmRecordGetNext(-1)", k.CLTAlarmRecordGetNext(-1, new TAlarmRecord())},
            {"CLTAlarmRecordGetNext(null record)", k.CLTAlarmRecordGetNext(1, null)},
            {"CLTGetModifyNode(null)", k.CLTGetModifyNode(null)},
            {"CLTGetPushAlarmInfo(null)", k.CLTGetPushAlarmInfo(null)},
            {"CLTGetAccepterUserByIndex(-1)", k.CLTGetAccepterUserByIndex(-1, new TAccepterUser())},
            {"CLTGetAccepterUserByIndex(0) of no table", k.CLTGetAccepterUserByIndex(0, new TAccepterUser())},
            {"CLTQueryDevEmpowerUserId(0)", k.CLTQueryDevEmpowerUserId(0, "d")},
            {"getAlarmServerMsg(0)", k.getAlarmServerMsg(0, new TPushAlarmInfo())},
            {"getAlarmServerMsg(null alarm)", k.getAlarmServerMsg(1, null)},
        };
        for (Object[] r : nulls) {
            KorvenHarness.check(r[0] + " is null", r[1] == null);
        }
    }

    // ---- Against the simulators ---------------------------------------------------------------------

    static void run(Korven k, int accountPort, Path requests) throws Exception {
        new NewAllStreamParser().CLTSetConnectSpecServer(1);
        long c = k.CLTCreateClient("127.0.0.1", accountPort, 0);
        KorvenHarness.check("alarms: CLTCreateClient", c != 0);
        KorvenHarness.checkEq("alarms: CLTConnectServer", 1, k.CLTConnectServer(c, 5000));
        com.stream.TClientInfo info = new com.stream.TClientInfo();
        info.iClientType = 1;
        info.sClientToke = "pushtoken1";
        info.sClientLanguage = "en";
        info.sClientCustomFlag = "custom";
        info.sClientVerNo = "2.0";
        int login = k.CLTLoginEx(c, "alarms", "pw", "flag", info, new TUserRights());
        KorvenHarness.checkEq("alarms: CLTLoginEx: " + (login == 1 ? "" : k.CLTGetLastError(c)), 1, login);
        arming(k, c, requests);
        records(k, c, requests);
        settings(k, c, requests);
        sharing(k, c, requests);
        pushes(k, c);
        alarmServer(k);
        preconnect(k, c);
        KorvenHarness.checkEq("an accepter table to outlive", 1, k.CLTQueryDevAccepterUserList(c, "ALMDEV01"));
        relogin(k, c, info);
        KorvenHarness.checkEq("alarms: CLTStopClient", 1, k.CLTStopClient());
        new NewAllStreamParser().CLTSetConnectSpecServer(0);
        // CLTCreateClient frees the accepter table of the client before it.
        long local = k.CLTCreateClient("127.0.0.1", 9000, 1);
        KorvenHarness.check("CLTCreateClient empties the accepter table", local != 0 && user(k, 0) == null);
        KorvenHarness.checkEq("alarms: CLTDestroyClient", 1, k.CLTDestroyClient(local));
    }

    static void arming(Korven k, long c, Path requests) throws Exception {
        String dev = "ALMDEV01";
        KorvenHarness.checkEq("CLTARMSetAlarm", 1, k.CLTARMSetAlarm(c, dev, "ABCDEF"));
        byte[] set = EntryPointChecks.lastRequest(requests, 0x30218);
        KorvenHarness.check("CLTARMSetAlarm sends the device and the type table",
                set.length == 100 && EntryPointChecks.indexOf(set, "ALMDEV01\0".getBytes(StandardCharsets.UTF_8)) == 4
                        && EntryPointChecks.indexOf(set, "ABCDEF\0".getBytes(StandardCharsets.UTF_8)) == 36);
        // Seven notify entries: the first six reach the six slots, the count says 7.
        for (int i = 1; i <= 7; i++) {
            KorvenHarness.checkEq("CLTARMSetNotifyParam " + i, 1, k.CLTARMSetNotifyParam(c, dev, 10 + i, "param-" + i));
        }
        byte[] notify = EntryPointChecks.lastRequest(requests, 0x3021a);
        KorvenHarness.check("CLTARMSetNotifyParam sends type and parameter", notify.length == 168
                && Arrays.equals(slice(notify, 36, 40), EntryPointChecks.le(17))
                && EntryPointChecks.indexOf(notify, "param-7\0".getBytes(StandardCharsets.UTF_8)) == 40);
        KorvenHarness.checkEq("CLTARMSetAlarmAction", 1, k.CLTARMSetAlarmAction(c, dev, 5, 6, 7, 8, 9));
        TArmInfo a = TArmInfo.spoiled();
        KorvenHarness.check("CLTARMArmQueryArmInfo", k.CLTARMArmQueryArmInfo(c, dev, a) == a);
        KorvenHarness.check("arming fields (" + a.bIfSetAlarm + " " + a.sAlarmTypeTable + " " + a.iArmState + " "
                + a.iNotifyState + " " + a.iActionState + ")", a.bIfSetAlarm && "ABCDEF".equals(a.sAlarmTypeTable)
                && a.iArmState == 21 && a.iNotifyState == 22 && a.iActionState == 23);
        KorvenHarness.checkEq("iNotifyNum", 7, a.iNotifyNum);
        KorvenHarness.check("six notify slots: " + a.notifies(), a.notifies().equals(
                "11:param-1 12:param-2 13:param-3 14:param-4 15:param-5 16:param-6"));
        KorvenHarness.check("the first action: " + a.action(), a.action().equals("1:5,6,7,8,9"));

        // Five taken back: the slots beyond the count are 0 and empty.
        for (int i = 1; i <= 5; i++) {
            KorvenHarness.checkEq("CLTARMCancelNotifyParam " + i, 1, k.CLTARMCancelNotifyParam(c, dev, 10 + i, ""));
        }
        KorvenHarness.checkEq("CLTARMCancelAlarmAction", 1, k.CLTARMCancelAlarmAction(c, dev, 5));
        KorvenHarness.checkEq("CLTARMSetAlarmEx", 1, k.CLTARMSetAlarmEx(c, dev, "XY", "note-ex"));
        byte[] ex = EntryPointChecks.lastRequest(requests, 0x30226);
        KorvenHarness.check("CLTARMSetAlarmEx sends the text after the table",
                ex.length == 292 && EntryPointChecks.indexOf(ex, "note-ex\0".getBytes(StandardCharsets.UTF_8)) == 100);
        KorvenHarness.checkEq("CLTARMCancelAlarm", 1, k.CLTARMCancelAlarm(c, dev));
        a = TArmInfo.spoiled();
        KorvenHarness.check("CLTARMArmQueryArmInfo after the cancels", k.CLTARMArmQueryArmInfo(c, dev, a) == a);
        KorvenHarness.check("disarmed", !a.bIfSetAlarm && a.iNotifyNum == 2);
        KorvenHarness.check("slots beyond the count: " + a.notifies(), a.notifies().equals(
                "16:param-6 17:param-7 0: 0: 0: 0:"));
        KorvenHarness.check("no action: " + a.action(), a.action().equals("0:0,0,0,0,0"));

        // A device id of 40 characters goes out cut to 31.
        String longId = "L".repeat(40);
        k.CLTARMCancelAlarm(c, longId);
        byte[] cut = EntryPointChecks.lastRequest(requests, 0x30219);
        KorvenHarness.check("a 40-character device id is sent cut to 31", cut.length == 100
                && EntryPointChecks.indexOf(cut, ("L".repeat(31) + "\0").getBytes(StandardCharsets.UTF_8)) == 4);
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x3021e + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.check("a refused arming query gives null", k.CLTARMArmQueryArmInfo(c, dev, new TArmInfo()) == null);
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30218 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.checkEq("a refused CLTARMSetAlarm", 0, k.CLTARMSetAlarm(c, dev, "A"));
    }

    /** The records of the list, walked from where it stands. */
    static List<String> walk(Korven k, long list) {
        List<String> out = new ArrayList<>();
        for (int i = 0; i < 10; i++) {
            TAlarmRecord r = new TAlarmRecord();
            if (k.CLTAlarmRecordGetNext(list, r) != r) {
                break;
            }
            out.add(r.toString());
        }
        return out;
    }

    static void records(Korven k, long c, Path requests) throws Exception {
        NewAllStreamParser p = new NewAllStreamParser();
        String r1 = "REC0001|ALMDEV01|yard|3|2026-12-13 23:59:58|1|motion|41|0";
        String r2 = "REC0002|ALMDEV01|" + YARD + "|4|2026-12-14 09:05:03|2|" + INTRUDER + "|42|0";
        long all = k.CLTAlarmRecordQueryAll(c, "ALMDEV01");
        KorvenHarness.check("CLTAlarmRecordQueryAll", all != 0 && all != -1);
        KorvenHarness.check("all records, fields by name", walk(k, all).equals(Arrays.asList(r1, r2)));
        KorvenHarness.checkEq("CLTAlarmRecordMoveFirst", 1, p.CLTAlarmRecordMoveFirst(all));
        KorvenHarness.check("after MoveFirst the walk starts again", walk(k, all).equals(Arrays.asList(r1, r2)));
        KorvenHarness.checkEq("CLTAlarmRecordRelease", 1, k.CLTAlarmRecordRelease(all));
        byte[] q = EntryPointChecks.lastRequest(requests, 0x30220);
        KorvenHarness.check("the query without times: no range flag",
                q.length == 72 && Arrays.equals(slice(q, 40, 44), EntryPointChecks.le(0)));

        // Between two times, with the query's value: the times go out as the objects hold them.
        TAlarmRecordTime from = new TAlarmRecordTime(2026, 12, 14, 1, 2, 3);
        TAlarmRecordTime to = new TAlarmRecordTime(2026, 12, 14, 22, 33, 44);
        long ranged = k.CLTAlarmRecordQuery(c, "ALMDEV01", from, to, 77);
        KorvenHarness.check("CLTAlarmRecordQuery", ranged != 0 && ranged != -1);
        KorvenHarness.check("the ranged query's records", walk(k, ranged).equals(Arrays.asList(r2)));
        k.CLTAlarmRecordRelease(ranged);
        q = EntryPointChecks.lastRequest(requests, 0x30220);
        ByteBuffer want = ByteBuffer.allocate(36).order(ByteOrder.LITTLE_ENDIAN);
        want.putInt(77).putInt(1);
        want.putShort((short) 2026).putShort((short) 12).put((byte) 14).put((byte) 1).put((byte) 2).put((byte) 3).putInt(0);
        want.putShort((short) 2026).putShort((short) 12).put((byte) 14).put((byte) 22).put((byte) 33).put((byte) 44).putInt(0);
        KorvenHarness.check("the value, range flag and times in the request (" + EntryPointChecks.indexOf(q, want.array()) + ")",
                q.length == 72 && EntryPointChecks.indexOf(q, want.array()) == 36);

        // A failed query is -1, which the list methods take as no list.
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30220 + ", \"result\": 4, \"times\": 2}");
        long failed = k.CLTAlarmRecordQuery(c, "ALMDEV01", from, to, 0);
        KorvenHarness.checkEq("a refused CLTAlarmRecordQuery", -1, failed);
        KorvenHarness.check("GetNext(-1) is null", k.CLTAlarmRecordGetNext(failed, new TAlarmRecord()) == null);
        KorvenHarness.checkEq("MoveFirst(-1)", 1, p.CLTAlarmRecordMoveFirst(failed));
        KorvenHarness.checkEq("Release(-1)", 1, k.CLTAlarmRecordRelease(failed));
        KorvenHarness.checkEq("a refused CLTAlarmRecordQueryAll", 0, k.CLTAlarmRecordQueryAll(c, "ALMDEV01"));

        KorvenHarness.checkEq("CLTAlarmRecordDelete", 1, k.CLTAlarmRecordDelete(c, "REC0001"));
        KorvenHarness.check("CLTAlarmRecordDelete sends the id", EntryPointChecks.indexOf(
                EntryPointChecks.lastRequest(requests, 0x30221), "REC0001\0".getBytes(StandardCharsets.UTF_8)) == 4);
        long left = k.CLTAlarmRecordQueryAll(c, "ALMDEV01");
        KorvenHarness.check("after the delete", walk(k, left).equals(Arrays.asList(r2)));
        k.CLTAlarmRecordRelease(left);
        KorvenHarness.checkEq("CLTAlarmRecordDeleteAll", 1, k.CLTAlarmRecordDeleteAll(c, 3, "ALMDEV01"));
        byte[] d = EntryPointChecks.lastRequest(requests, 0x30227);
        KorvenHarness.check("CLTAlarmRecordDeleteAll sends value and device", d.length == 40
                && Arrays.equals(slice(d, 4, 8), EntryPointChecks.le(3))
                && EntryPointChecks.indexOf(d, "ALMDEV01\0".getBytes(StandardCharsets.UTF_8)) == 8);
        long none = k.CLTAlarmRecordQueryAll(c, "ALMDEV01");
        KorvenHarness.check("after delete-all: an empty list", none != 0 && walk(k, none).isEmpty());
        k.CLTAlarmRecordRelease(none);
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30227 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.checkEq("a refused CLTAlarmRecordDeleteAll", -2, k.CLTAlarmRecordDeleteAll(c, 0, "ALMDEV02"));
    }

    static void settings(Korven k, long c, Path requests) throws Exception {
        KorvenHarness.checkEq("CLTSetClientAlarmNotifyParam", 0, k.CLTSetClientAlarmNotifyParam(c, 5));
        KorvenHarness.checkEq("CLTGetClientAlarmNotifyParam", 5, k.CLTGetClientAlarmNotifyParam(c));
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30228 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.checkEq("a refused CLTGetClientAlarmNotifyParam", 9, k.CLTGetClientAlarmNotifyParam(c));
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30229 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.checkEq("a refused CLTSetClientAlarmNotifyParam", 9, k.CLTSetClientAlarmNotifyParam(c, 6));
        KorvenHarness.checkEq("SetClientPush on", 1, k.SetClientPush(c, true));
        byte[] push = EntryPointChecks.lastRequest(requests, 0x3022e);
        ByteBuffer values = ByteBuffer.allocate(16).order(ByteOrder.LITTLE_ENDIAN).putInt(1).putInt(0).putInt(1).putInt(0);
        KorvenHarness.check("SetClientPush sends the token and 1, 0, on, 0", push.length == 148
                && EntryPointChecks.indexOf(push, "pushtoken1\0".getBytes(StandardCharsets.UTF_8)) == 4
                && Arrays.equals(slice(push, 132, 148), values.array()));
        KorvenHarness.checkEq("SetClientPush off", 1, k.SetClientPush(c, false));
        KorvenHarness.check("... with on 0", Arrays.equals(slice(
                EntryPointChecks.lastRequest(requests, 0x3022e), 140, 144), EntryPointChecks.le(0)));
        KorvenHarness.checkEq("UpdateClientToken", 1, new NewAllStreamParser().UpdateClientToken(c, "tok-123"));
        KorvenHarness.check("UpdateClientToken sends the token", EntryPointChecks.indexOf(
                EntryPointChecks.lastRequest(requests, 0x3022a), "tok-123\0".getBytes(StandardCharsets.UTF_8)) == 4);
    }

    static String user(Korven k, int index) {
        TAccepterUser u = new TAccepterUser();
        return k.CLTGetAccepterUserByIndex(index, u) == u ? u.sUserId + "=" + u.sPopIdTable : null;
    }

    static void sharing(Korven k, long c, Path requests) throws Exception {
        String dev = "ALMDEV01";
        KorvenHarness.checkEq("CLTEMPDevEmpower bob", 1, k.CLTEMPDevEmpower(c, dev, "bob", "1,2,3"));
        KorvenHarness.checkEq("CLTEMPDevEmpower carol", 1, k.CLTEMPDevEmpower(c, dev, "carol", "4"));
        byte[] grant = EntryPointChecks.lastRequest(requests, 0x30214);
        KorvenHarness.check("CLTEMPDevEmpower sends device, user, rights", grant.length == 420
                && EntryPointChecks.indexOf(grant, "carol\0".getBytes(StandardCharsets.UTF_8)) == 36
                && EntryPointChecks.indexOf(grant, "4\0".getBytes(StandardCharsets.UTF_8)) == 164);
        KorvenHarness.checkEq("CLTQueryDevAccepterUserList", 2, k.CLTQueryDevAccepterUserList(c, dev));
        KorvenHarness.check("accepter 0", "bob=1,2,3".equals(user(k, 0)));
        KorvenHarness.check("accepter 1", "carol=4".equals(user(k, 1)));
        KorvenHarness.check("accepter -1 is null", user(k, -1) == null);
        KorvenHarness.check("accepter = count is null", user(k, 2) == null);
        KorvenHarness.check("a null user object is null", k.CLTGetAccepterUserByIndex(0, null) == null);
        KorvenHarness.checkEq("CLTCancelDevEmpower", 1, k.CLTCancelDevEmpower(c, dev, "bob"));
        // The new answer replaces the table: the old second entry is gone.
        KorvenHarness.checkEq("CLTQueryDevAccepterUserList after the cancel", 1, k.CLTQueryDevAccepterUserList(c, dev));
        KorvenHarness.check("the table was replaced", "carol=4".equals(user(k, 0)) && user(k, 1) == null);
        KorvenHarness.checkEq("CLTReleaseDevAccepterUserList", 1, k.CLTReleaseDevAccepterUserList());
        KorvenHarness.check("released: nothing at 0", user(k, 0) == null);
        KorvenHarness.checkEq("CLTQueryDevAccepterUserList again", 1, k.CLTQueryDevAccepterUserList(c, dev));
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30216 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.checkEq("a refused CLTQueryDevAccepterUserList", 0, k.CLTQueryDevAccepterUserList(c, dev));
        KorvenHarness.check("a refused query leaves no table", user(k, 0) == null);

        KorvenHarness.check("CLTQueryDevEmpowerUserId", "owner77".equals(k.CLTQueryDevEmpowerUserId(c, "ALMDEV02")));
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30217 + ", \"result\": 4, \"times\": 1}");
        KorvenHarness.check("a refused CLTQueryDevEmpowerUserId is null", k.CLTQueryDevEmpowerUserId(c, "ALMDEV02") == null);
    }

    /** The next message, skipping the refresh notices (type 9) of the sign-in. */
    static int nextPush(Korven k, long c, int waitMs) {
        long deadline = System.currentTimeMillis() + waitMs;
        while (true) {
            int t = k.CLTGetPushMsg(c, 200);
            if (t != 9 && t != -10) {
                return t;
            }
            if (System.currentTimeMillis() > deadline) {
                return t;
            }
        }
    }

    static void pushes(Korven k, long c) throws Exception {
        NewAllStreamParser p = new NewAllStreamParser();
        while (k.CLTGetPushMsg(c, 300) != -10) {
            // what the sign-in queued
        }
        KorvenHarness.checkEq("CLTGetPushMsg: none came", -10, k.CLTGetPushMsg(c, 50));

        sim("account", "{\"cmd\": \"push_alarm\", \"func\": " + 0x30407 + ", \"fields\": {\"dev_id\": \"ALMDEV01\", "
                + "\"dev_name\": \"" + YARD + "\", \"alarm_type\": 6, \"time\": [2026, 12, 14, 9, 5, 3], \"value\": 99, "
                + "\"state\": 2, \"info\": \"" + INTRUDER + "\", \"param1\": 123, \"param2\": -456}}");
        KorvenHarness.checkEq("CLTGetPushMsg: the alarm", 7, nextPush(k, c, 5000));
        TPushAlarmInfo a = new TPushAlarmInfo();
        KorvenHarness.check("CLTGetPushAlarmInfo", k.CLTGetPushAlarmInfo(a) == a);
        String alarm = "ALMDEV01|" + YARD + "|6|2026-12-14 09:05:03|2|" + INTRUDER + "|123|-456";
        KorvenHarness.check("pushed alarm fields: " + a, alarm.equals(a.toString()));
        TFileListNode untouched = new TFileListNode();
        untouched.dwNodeId = -5;
        KorvenHarness.check("CLTGetModifyNode on an alarm leaves the node alone",
                k.CLTGetModifyNode(untouched) == untouched && untouched.dwNodeId == -5 && untouched.sNodeName == null);

        String notice = "\u516c\u544a: maintenance at 02:00";
        sim("account", "{\"cmd\": \"push_alarm\", \"func\": " + 0x30409 + ", \"fields\": {\"text\": \"" + notice + "\"}}");
        KorvenHarness.checkEq("CLTGetPushMsg: the announcement", 11, nextPush(k, c, 5000));
        a = new TPushAlarmInfo();
        a.sDevId = "kept";
        KorvenHarness.check("CLTGetPushAlarmInfo of an announcement", k.CLTGetPushAlarmInfo(a) == a
                && notice.equals(a.sAlarmInfo) && a.dwParam1 == 11 && "kept".equals(a.sDevId));

        sim("account", "{\"cmd\": \"push\", \"func\": " + 0x30405 + ", \"body\": \"" + hex(EntryPointChecks.le(31)) + "\"}");
        KorvenHarness.checkEq("CLTGetPushMsg: a node deleted", 5, nextPush(k, c, 5000));
        TFileListNode n = new TFileListNode();
        KorvenHarness.check("CLTGetModifyNode of type 5", k.CLTGetModifyNode(n) == n && n.dwNodeId == 31);
        KorvenHarness.checkEq("CLTGetPushReLoginNotify: the node id", 31, p.CLTGetPushReLoginNotify());

        sim("account", "{\"cmd\": \"push_node\", \"func\": " + 0x30404 + ", \"node\": {\"id\": 32, \"parent\": 30, "
                + "\"type\": 1, \"name\": \"" + YARD + " 2\", \"dev_id\": \"ALMDEV03\", \"vendor\": 1009, \"ptz\": 1, "
                + "\"talk\": 2, \"longlat\": 3, \"arming\": 4, \"recording\": 1, \"longitude\": 113950001, "
                + "\"latitude\": 22540002, \"prompt\": 5}}");
        KorvenHarness.checkEq("CLTGetPushMsg: a node added", 4, nextPush(k, c, 5000));
        n = HarnessNodes.spoiled();
        KorvenHarness.check("CLTGetModifyNode of type 4", k.CLTGetModifyNode(n) == n);
        String row = String.format("%d %d %d %s %s ptz %d talk %d longlat %d arming %d rec %d at %d,%d prompt %d mode %d",
                n.dwNodeId, n.dwParentNodeId, n.iNodeType, n.sNodeName, n.sDevId, n.ucIfPtz, n.ucIfVocTalk, n.ucIfLongLat,
                n.ucIfArming, n.bIfRecording, n.dwLongitude, n.dwLatitude, n.iPromptId, n.iConnMode);
        KorvenHarness.check("pushed node fields: " + row, row.equals("32 30 1 " + YARD + " 2 ALMDEV03 ptz 1 talk 2 "
                + "longlat 3 arming 4 rec 1 at 113950001,22540002 prompt 5 mode 99"));
    }

    /** A type-7 alarm push body of the alarm connection, the fields at their record places less 4. */
    static byte[] alarmBody(String devId, String name, int type, int state, String info, int p1, int p2) {
        ByteBuffer b = ByteBuffer.allocate(1024).order(ByteOrder.LITTLE_ENDIAN);
        b.position(0).put("CAM01".getBytes(StandardCharsets.UTF_8));
        b.position(68).put(devId.getBytes(StandardCharsets.UTF_8));
        b.position(100).put(name.getBytes(StandardCharsets.UTF_8));
        b.position(228).putInt(type).putShort((short) 2026).putShort((short) 1).put((byte) 2).put((byte) 3)
                .put((byte) 4).put((byte) 5).putInt(0).putInt(state);
        b.position(248).put(info.getBytes(StandardCharsets.UTF_8));
        b.position(376).putInt(p1).putInt(p2);
        return b.array();
    }

    static void alarmServer(Korven k) throws Exception {
        // With the address query unanswered the server stays in its first state.
        sim("alarm", "{\"cmd\": \"query\", \"mode\": \"silent\"}");
        long h = k.startAlarmServer("127.0.0.1", alarmPort, "JNICLIENT01", 3, "user text", "t1", "t2", "t3");
        KorvenHarness.check("startAlarmServer", h != 0);
        int state = -9;
        for (int i = 0; i < 50 && state != 1; i++) {
            state = k.queryAlarmServerState(h);
            Thread.sleep(20);
        }
        KorvenHarness.checkEq("queryAlarmServerState while asking", 1, state);
        sim("alarm", "{\"cmd\": \"query\", \"mode\": \"answer\"}");
        long deadline = System.currentTimeMillis() + 15000;
        while ((state = k.queryAlarmServerState(h)) != 2 && System.currentTimeMillis() < deadline) {
            Thread.sleep(20);
        }
        KorvenHarness.checkEq("queryAlarmServerState after the login", 2, state);

        // An announcement is taken and not handed over; the alarm behind it is.
        byte[] notice = new byte[1024];
        byte[] text = "notice".getBytes(StandardCharsets.UTF_8);
        System.arraycopy(text, 0, notice, 0, text.length);
        sim("alarm", "{\"cmd\": \"push\", \"func\": " + 0x30409 + ", \"body\": \"" + hex(notice) + "\"}");
        sim("alarm", "{\"cmd\": \"push\", \"func\": " + 0x30407 + ", \"body\": \""
                + hex(alarmBody("ALMDEV02", YARD, 9, 1, INTRUDER, 7, 8)) + "\"}");
        TPushAlarmInfo a = new TPushAlarmInfo();
        Object got = null;
        int nulls = 0;
        for (int i = 0; i < 10 && got == null; i++) {
            got = k.getAlarmServerMsg(h, a);
            nulls += got == null ? 1 : 0;
        }
        KorvenHarness.check("getAlarmServerMsg hands over the alarm", got == a);
        KorvenHarness.check("getAlarmServerMsg: the announcement gave null first", nulls >= 1);
        String want = "ALMDEV02|" + YARD + "|9|2026-01-02 03:04:05|1|" + INTRUDER + "|7|8";
        KorvenHarness.check("alarm server fields: " + a, want.equals(a.toString()));
        KorvenHarness.check("getAlarmServerMsg with nothing queued is null", k.getAlarmServerMsg(h, a) == null);
        KorvenHarness.checkEq("stopAlarmServer", 1, k.stopAlarmServer(h));
    }

    /**
     * The calls' results on the account client, which reaches no UST server (no session is
     * opened); DnpChecks.preconnect runs the service against the UST and device simulators.
     */
    static void preconnect(Korven k, long c) {
        long h = k.PreconnectInit(c);
        KorvenHarness.check("PreconnectInit", h != 0);
        KorvenHarness.checkEq("PreconnectAddDev", 0, k.PreconnectAddDev(h,
                "{\"datas\": [{\"uid\": \"ALMDEV01\", \"user\": \"admin\", \"passwd\": \"x\"}]}"));
        KorvenHarness.checkEq("PreconnectAddDev(null)", 0, k.PreconnectAddDev(h, null));
        KorvenHarness.checkEq("PreconnectStart", 0, k.PreconnectStart(h));
        KorvenHarness.checkEq("PreconnectStop", 0, k.PreconnectStop(h));
        KorvenHarness.checkEq("PreconnectDelDev", 0, k.PreconnectDelDev(h, "{\"uids\": [\"ALMDEV01\"]}"));
        KorvenHarness.checkEq("PreconnectDestory", 1, k.PreconnectDestory(h));
    }

    /**
     * A refused background sign-in: the cached sign-in answers at once, the background one is
     * refused (result 4) and message 10 carries the reason (2, wrong password).
     */
    static void relogin(Korven k, long c, com.stream.TClientInfo info) throws Exception {
        sim("account", "{\"cmd\": \"reply\", \"func\": " + 0x30160 + ", \"result\": 4}");
        KorvenHarness.checkEq("the cached sign-in", 1, k.CLTLoginEx(c, "alarms", "pw", "flag", info, new TUserRights()));
        int t = -10;
        long deadline = System.currentTimeMillis() + 20000;
        while (t != 10 && System.currentTimeMillis() < deadline) {
            t = k.CLTGetPushMsg(c, 500);
        }
        KorvenHarness.checkEq("CLTGetPushMsg: sign in again", 10, t);
        KorvenHarness.checkEq("CLTGetPushReLoginNotify: the reason", 2, new NewAllStreamParser().CLTGetPushReLoginNotify());
        sim("account", "{\"cmd\": \"reset\"}");
    }

    static final class HarnessNodes {
        static TFileListNode spoiled() {
            TFileListNode n = new TFileListNode();
            n.iConnMode = 99;
            n.sNodeName = "junk";
            return n;
        }
    }
}
