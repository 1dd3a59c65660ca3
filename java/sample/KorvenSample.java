import com.stream.Korven;

import java.util.HashMap;
import java.util.Map;

/**
 * The smallest program on the Java binding: loads libKorven.so, sets up the client environment,
 * serves the library's file orders from memory (as an application serves them from its own
 * storage), creates a local-mode client and a camera from a connect-parameter string, connects,
 * starts the live view and pulls one video frame.
 *
 * <pre>
 * java -cp korven.jar:sample -Djava.library.path=DIR KorvenSample "VendorId=1009,DevIp=...,DevPort=...,
 *     DevUserName=admin,DevUserPwd=...,DevChNo=0,DevStreamNo=0"
 * </pre>
 *
 * The records the native methods fill are plain objects whose fields the library reads and
 * writes by name; the two this sample needs are below.
 */
public final class KorvenSample {
    /** A file order of the library's file service. */
    public static final class FileOrder {
        public int iOrderId;  // 0 read, 1 write
        public int iRequId;
        public int iFileDataLen;
        public String sFileName;
    }

    /** What HsumGetNextVideoFrame tells of the frame it copied. */
    public static final class MediaFrameInfo {
        public int iPTS;
        public int iFrameFlag;
        public int iLen;
        public int Framekind;  // 1 key frame
        public int EncodeType;
        public int dwPlayPos;
        public int iVideoFrameRate;
        public int nParam1;
        public int nParam2;
        public int iVideoWidth;
        public int iVideoHeight;
        public int iAudioSampleRate;
    }

    /** Serves the file orders from memory until stopped: the application's part. */
    static final class FileService extends Thread {
        private final Korven k;
        private final Map<String, byte[]> files = new HashMap<>();
        private volatile boolean stop;

        FileService(Korven k) {
            this.k = k;
            setDaemon(true);
        }

        @Override
        public void run() {
            FileOrder order = new FileOrder();
            while (!stop) {
                byte[] data = k.SFIGetOpFileOrder(order, 50);
                if (data == null) {
                    continue;
                }
                if (order.iOrderId == 0) {
                    byte[] content = files.get(order.sFileName);
                    if (content == null) {
                        k.SFIReturnReadFileResp(1, order.iRequId, order.sFileName, null, 0);
                    } else {
                        k.SFIReturnReadFileResp(0, order.iRequId, order.sFileName, content, content.length);
                    }
                } else {
                    files.put(order.sFileName, java.util.Arrays.copyOf(data, order.iFileDataLen));
                    k.SFIReturnWriteFileResp(0, order.iRequId, order.sFileName);
                }
            }
        }

        void finish() throws InterruptedException {
            stop = true;
            join();
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: KorvenSample \"<connect-parameter string>\"");
            System.exit(2);
        }
        System.loadLibrary("Korven");
        Korven k = new Korven();
        if (k.CLTInitClientEnv() != 0) {
            fail("CLTInitClientEnv");
        }
        FileService files = new FileService(k);
        files.start();
        // Local mode (save mode 1): the devices are reached directly; the address is not used.
        long client = k.CLTCreateClient("127.0.0.1", 1, 1);
        if (client == 0) {
            fail("CLTCreateClient");
        }
        int vendorId = Integer.parseInt(args[0].replaceAll(".*VendorId=(\\d+).*", "$1"));
        long cam = k.RTSCreateCameraOfConnParam(client, 0, vendorId, "", args[0], null, 0);
        if (cam == 0) {
            fail("RTSCreateCameraOfConnParam: " + k.CLTGetLastError(client));
        }
        if (k.CameraConnectAtTimeout(cam, 10000) != 1) {
            fail("CameraConnectAtTimeout: camera error " + k.CameraGetLastError(cam));
        }
        if (k.CameraPlay(cam, 0, 0) != 0) {
            fail("CameraPlay: camera error " + k.CameraGetLastError(cam));
        }
        byte[] buf = new byte[1 << 20];
        MediaFrameInfo info = new MediaFrameInfo();
        long deadline = System.currentTimeMillis() + 15000;
        boolean got = false;
        while (!got && System.currentTimeMillis() < deadline) {
            got = k.HsumGetNextVideoFrame(0, cam, buf, info) != null;
            if (!got) {
                Thread.sleep(5);
            }
        }
        k.HsumCameraStop(cam);
        k.HsumCameraDisconnect(cam);
        k.RTSDestroyCamera(client, cam);
        k.CLTStopClient();
        k.CLTUninitClientEnv();
        files.finish();
        if (!got) {
            fail("no video frame within 15 s");
        }
        System.out.println("frame: " + info.iLen + " bytes, " + (info.Framekind == 1 ? "key" : "delta") + ", "
                + info.iVideoWidth + "x" + info.iVideoHeight + ", pts " + info.iPTS);
    }

    private static void fail(String what) {
        System.err.println("KorvenSample: " + what + " failed");
        System.exit(1);
    }
}
