package com.stream;

/**
 * The main class of libKorven: the native methods of the client environment, the monitor
 * client, sign-in and the device tree, cameras, frame pulling, the local file service and the
 * callbacks from the library's threads.
 *
 * <p>Handles (clients, cameras, lists) are {@code long} values; 0 is the null handle. Data
 * records are plain objects whose fields the native side reads and writes by name (see the
 * README of the repository). Callbacks ({@link #callBackData}, {@link #callBackDataEx}) run on
 * library threads: keep them short, and never call back into the camera they report on from
 * inside them.
 */
public class Korven {
    // --- Client environment and monitor client ---
    public native int CLTInitClientEnv();
    public native int CLTUninitClientEnv();
    public native int CLTStartClient(String address, int port);
    public native long CLTCreateClient(String address, int port, int saveMode);
    /**
     * Switches the log network service on (non-zero, the default) or off (0). {@link #CLTCreateClient}
     * starts it on 127.0.0.1:20139, where any application on the device can read the library's log;
     * call this with 0 before creating the client to keep it closed. Switching it off also stops a
     * running service. Returns 0.
     */
    public native int CLTSetLogNetServer(int on);
    public native int CLTSetVendorClientFlag(long client, String flag1, String flag2);
    public native int CLTSetVendorClientFlagEx(long client, String flag1, String flag2, String customFlag, int value);
    public native int CLTSetNetState(int state);
    public native int CLTSetClientFlag(int flag);
    public native int CLTConnectServer(long client, int timeoutMs);
    public native int CLTLoginEx(long client, String user, String password, String deviceFlag, Object clientInfo,
                                 Object userRights);
    public native int CLTLogin(String user, String password, String deviceFlag);
    public native String CLTGetLastError(long client);
    public native int CLTGetLastErrorEx(long client);
    public native String CLTGetLogData(int waitMs);
    public native int CLTLogout(long client);
    public native int CLTDisconnectServer(long client);
    public native int CLTDestroyClient(long client);
    public native int CLTStopClient();
    public native int CLTSetCharset(long client, int charset);
    public native int setLanguage(long client, boolean chinese);
    public native int GetLoginStatus(long client);
    public native int GetClientState(long client);
    public native int QueryP2pServerConnState(long client);

    // --- Real-time stream client ---
    public native long RTSCreateClient(String address, int port);
    public native long RTSCreateClientEx(String address, int port, boolean intercomMode, int transportVersion);
    public native int RTSDestroyClient(long client);

    // --- Device tree (account requests) ---
    public native long CLTDevListQuery(long client, int parentNodeId);
    public native int CLTDevListRelease(long client, long list);
    public native int CLTDevListMoveFirst(long client, long list);
    /**
     * Fills {@code node} with the next node of the list and returns it, or returns null at the
     * end of the list (or for a null handle or node). The node's class declares the fields it
     * wants, by name; a field it lacks is skipped:
     * <ul>
     * <li>{@code int}: {@code dwNodeId}, {@code dwParentNodeId}, {@code iNodeType},
     *     {@code iConnMode}, {@code dwLongitude}, {@code dwLatitude}, {@code iDevPopNum},
     *     {@code iPromptId};</li>
     * <li>{@code String}: {@code sNodeName}, {@code sDevId};</li>
     * <li>{@code byte[]}: {@code ucDevPopTable} (64 right numbers);</li>
     * <li>{@code byte} or {@code int}, whichever the class declares: {@code ucNodeKind},
     *     {@code ucIfPtz}, {@code ucIfVocTalk}, {@code ucIfArming}, {@code ucIfLongLat},
     *     {@code ucDevState}; {@code bIfRecording} may also be a {@code boolean}. A byte field
     *     gets the value's low 8 bits, an int field the value 0 to 255, a boolean whether it is
     *     non-zero.</li>
     * </ul>
     * {@code iConnMode} is the connect mode of the device's parameter entry, the one
     * {@link #CreateCamera} connects with (2 for a device reached through the servers); 0 for a
     * folder (node type 0).
     */
    public native Object CLTDevListGetNextDevNode(long client, long list, Object node);
    public native int LocalDeviceList(long client, String text);
    public native int CLTCheckGlobalPop(long client, int pop);
    public native int CLTDelDevNode(long client, Object node);
    public native int CLTGetPushMsg(long client, int waitMs);

    // --- Cameras ---
    public native long CreateCamera(long client, String deviceId);
    public native long RTSCreateCameraOfAddr(long client, int vendorId, String address, int port, String user,
                                             String password, int channel, int stream);
    public native long RTSCreateCameraOfCloud(long client, int unused, String deviceId, String user, String password,
                                              int channel, int stream);
    public native long RTSCreateCameraOfConnParam(long client, int mode, int vendorId, String cameraId,
                                                  String connectParameters, String address, int port);
    public native int CameraConnect(long camera);
    public native int CameraConnectAtTimeout(long camera, int timeoutMs);
    public native int CameraConnectAtTimeoutEx(long camera, int timeoutMs, int mode, int flag);
    public native int CameraPlay(long camera, int first, int second);
    public native int CameraPlay1(long camera, int first, int second, int third);
    public native Object HsumGetNextVideoFrame(long unused, long camera, byte[] data, Object frameInfo);
    public native Object GetNextAudioFrame(long camera, byte[] data, Object frameInfo);
    public native int GetVideoFrameLeft(long camera);
    public native int GetAudioFrameLeft(long camera);
    public native int CameraGetState(long camera);
    public native int CameraGetDisconnectCause(long camera);
    public native int CameraGetPlayState(long camera);
    public native int CameraGetConnectedType(long camera);
    public native int CameraGetLastError(long camera);
    public native int HsumCameraStop(long camera);
    public native int HsumCameraDisconnect(long camera);
    public native int DestroyCamera(long client, long camera);
    public native int TestDestroyCamera(long client, long camera);
    public native int RTSDestroyCamera(long client, long camera);

    // --- Local file service ---
    public native byte[] SFIGetOpFileOrder(Object order, int waitMs);
    public native int SFIReturnReadFileResp(int result, int requId, String fileName, byte[] data, int len);
    public native int SFIReturnWriteFileResp(int result, int requId, String fileName);

    // --- Callbacks ---
    public native int setP2pPortDataCallback(long camera);
    public native int setFileThumbCallback(long camera);

    /**
     * P2P port data of a camera, called on a library thread. {@code address} is the native
     * address of a copy of the payload: it is valid only during this call (the library frees
     * it once this call and {@code callBackDataEx} have returned), so read it here or not at all.
     */
    public void callBackData(long camera, int value, long address, int len) {
    }

    /** The same port data as a byte array, called right after {@link #callBackData}. */
    public void callBackDataEx(long camera, int value, byte[] data, int len) {
    }

    /** A file thumbnail of a camera (kind 2038), called on a library thread. */
    public void callBackDataEx(long camera, int kind, long thumbIndex, byte[] image, int len) {
    }
}
