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

    // --- Arming, alarm records and pushed alarms ---
    // Boolean style: 1 done, 0 failed or null client. Device ids are cut to 31 bytes, the alarm
    // type table to 64, notify parameters and texts to 127.
    public native int CLTARMSetAlarm(long client, String devId, String alarmTypes);
    public native int CLTARMSetAlarmEx(long client, String devId, String alarmTypes, String text);
    public native int CLTARMCancelAlarm(long client, String devId);
    public native int CLTARMSetNotifyParam(long client, String devId, int notifyType, String notifyParam);
    public native int CLTARMCancelNotifyParam(long client, String devId, int notifyType, String notifyParam);
    public native int CLTARMSetAlarmAction(long client, String devId, int actionType, int stopType,
                                           int photoSpaceTime, int value1, int value2);
    public native int CLTARMCancelAlarmAction(long client, String devId, int actionType);
    /**
     * The device's arming information into {@code info}: {@code bIfSetAlarm} (boolean),
     * {@code sAlarmTypeTable}, {@code iArmState}, {@code iNotifyState}, {@code iActionState},
     * {@code iNotifyNum}, {@code iNotifyType_1}..{@code _6} with {@code sNotifyParam_1}..{@code _6}
     * (the first six notify entries; those beyond the count 0 and empty), {@code iActionNum} and
     * the first action entry: {@code iActionType}, {@code iStopType}, {@code iPhotoSpaceTime},
     * {@code iActionValue1}, {@code iActionValue2}. Returns {@code info}, or null on failure.
     */
    public native Object CLTARMArmQueryArmInfo(long client, String devId, Object info);
    /**
     * The device's alarm records between two times (objects with the int fields {@code year},
     * {@code month}, {@code day}, {@code hour}, {@code minute}, {@code second}), with the query's
     * value: a list handle at its first record, or -1 on failure (also for a null client, device
     * id or time). Walk it with {@link #CLTAlarmRecordGetNext}, free it with
     * {@link #CLTAlarmRecordRelease}; the list methods answer -1 as they answer 0.
     */
    public native long CLTAlarmRecordQuery(long client, String devId, Object from, Object to, int value);
    /** All the device's alarm records: a list handle, or 0 on failure. */
    public native long CLTAlarmRecordQueryAll(long client, String devId);
    /** Frees the list (0 and -1 are no list). 1. */
    public native int CLTAlarmRecordRelease(long list);
    /**
     * The next record into {@code record}: {@code sAlarmRecordId}, {@code sDevId},
     * {@code sDevName}, {@code iAlarmType}, {@code tAlarmTime} (text "2026-12-14 09:05:03"),
     * {@code iAlarmState}, {@code sAlarmInfo}, {@code dwParam1} (the record's value),
     * {@code dwParam2} (0). Returns {@code record}, or null at the end (or for the list 0 or -1).
     */
    public native Object CLTAlarmRecordGetNext(long list, Object record);
    /** 1. */
    public native int CLTAlarmRecordDelete(long client, String recordId);
    /** 1 done, -2 failed (or null client), -1 without a device id. */
    public native int CLTAlarmRecordDeleteAll(long client, int value, String devId);
    /** The value, 9 on failure, -1 null client. */
    public native int CLTGetClientAlarmNotifyParam(long client);
    /** 0 done, 9 failed, -1 null client. */
    public native int CLTSetClientAlarmNotifyParam(long client, int value);
    /** Switches the pushes to this client on or off: 1 done, 0 failed or null client. */
    public native int SetClientPush(long client, boolean on);
    /**
     * From the message {@link #CLTGetPushMsg} took last: type 5 (node deleted) sets
     * {@code dwNodeId}; type 4 (node added or changed) fills the node's fields as
     * {@link #CLTDevListGetNextDevNode} does, except {@code iConnMode}, which the message does not
     * carry. Returns {@code node} (null for a null node).
     */
    public native Object CLTGetModifyNode(Object node);
    /**
     * From the message {@link #CLTGetPushMsg} took last: type 11 (announcement) sets
     * {@code sAlarmInfo} to its text and {@code dwParam1} to 11; type 7 (alarm) fills
     * {@code sDevId}, {@code sDevName}, {@code iAlarmType}, {@code tAlarmTime} (text),
     * {@code iAlarmState}, {@code sAlarmInfo}, {@code dwParam1}, {@code dwParam2}. Returns
     * {@code alarm} (null for a null object).
     */
    public native Object CLTGetPushAlarmInfo(Object alarm);

    // --- Device sharing ---
    /** Grants a user rights on a device: 1 done, 0 failed or null client. */
    public native int CLTEMPDevEmpower(long client, String devId, String user, String rights);
    /** Takes the rights back from users (comma-separated): 1 done, 0 failed or null client. */
    public native int CLTCancelDevEmpower(long client, String devId, String users);
    /**
     * Queries the users holding rights on the device into the accepter table (replacing and
     * freeing the table of an earlier query): their count, 0 on failure or a null client.
     */
    public native int CLTQueryDevAccepterUserList(long client, String devId);
    /** Entry {@code index} (0 to count - 1) into {@code sUserId}, {@code sPopIdTable}; else null. */
    public native Object CLTGetAccepterUserByIndex(int index, Object user);
    /** Frees the accepter table. 1. */
    public native int CLTReleaseDevAccepterUserList();
    /** The id of the user who granted the device, or null. */
    public native String CLTQueryDevEmpowerUserId(long client, String devId);

    // --- Alarm receive server ---
    /**
     * Starts an alarm receive server object that finds the alarm server of the client id at
     * {@code address}:{@code port}, logs in and queues its alarms; its information lines are on.
     * Texts are cut to 127, 31, 127, 31, 31 and 27 bytes. The handle, or 0 on failure (also for
     * a port outside 0..65535).
     */
    public native long startAlarmServer(String address, int port, String clientId, int value, String userText,
                                        String text1, String text2, String text3);
    /** Stops and frees it. 1. */
    public native int stopAlarmServer(long server);
    /** 0 idle, 1 finding, connecting or logging in, 2 logged in; -1 on failure or null handle. */
    public native int queryAlarmServerState(long server);
    /**
     * The next alarm (waiting up to 1000 ms) into {@code alarm}, with the fields of
     * {@link #CLTGetPushAlarmInfo}'s type 7; null when none came. Messages of other types are
     * taken, logged and not handed over (null).
     */
    public native Object getAlarmServerMsg(long server, Object alarm);

    // --- Pre-connection ---
    /** A preconnect service for the client (up to 10 devices at a time): the handle, 0 for a null client. */
    public native long PreconnectInit(long client);
    /** Stops and frees it: 1, or 0 for a null handle. */
    public native int PreconnectDestory(long handle);
    /** Adds the devices of a JSON device list: the service's result, -1 null handle. */
    public native int PreconnectAddDev(long handle, String devList);
    /** Removes the devices of a JSON removal list: the service's result, -1 null handle. */
    public native int PreconnectDelDev(long handle, String uidList);
    /** The service's result, -1 null handle. */
    public native int PreconnectStart(long handle);
    /** The service's result, -1 null handle. */
    public native int PreconnectStop(long handle);

    // --- Client settings and diagnostics ---
    /** Logs the code and returns 0. */
    public native int SetClientCode(String code);
    /** 1 done, 0 failed or null client. */
    public native int SetIfUdpTransConn(long client, boolean on);
    /** 1 done, 0 failed or null client. */
    public native int SetDevP2pConnTimeout(long client, int timeout);
    /** 1 done, 0 failed or null client. */
    public native int SetPrivateTrans(long client, boolean on, int value);
    /** 1, or 0 for a null client. */
    public native int RTSSetPlayTimeout(long client, int seconds);
    /**
     * The newest version for this client (fills {@code sNewVerNo}, {@code iUpRequire},
     * {@code sFileName}, {@code iFileSize}, {@code sUpPromptMsg}, {@code sUpDownLinkAddr});
     * {@code info}, or null on failure.
     */
    public native Object GetNewVerInfo(long client, int clientType, String curVerNo, String customFlag, Object info);
    /** The number of protocol vendors (8). */
    public native int CLTGetQueryMnVendor();
    /** Vendor {@code index} (0 to count - 1) into {@code dwVendorId}, {@code sVendorName}; else null. */
    public native Object CLTGetMnVendor(int index, Object vendor);
    /** Starts tracing a LAN device's log (by MAC address); the library's result. */
    public native int CLTTraceDevLogInfo(long search, String devId);
    /** One traced log line, or null. */
    public native String CLTGetDevLogInfo(long search);
    /** Data to a device through the server (6000 ms): 1 done, 0 failed or null client. */
    public native int RTSSendTransDataToDevice(long client, String devId, int value, byte[] data, int len);

    // --- Account registration and passwords ---
    /** The code id of the answer, -1 on failure. */
    public native int CLTRequestSendSecurityCode(long client, String phone);
    /** 1 registered, -1 failed (also when user, code or e-mail is null). */
    public native int CLTRegisterBySecurityCode(long client, String user, String password, String securityCode,
                                                int codeId, String email);
    /** 1 or -1. */
    public native int CLTModifyUserPwd(long client, String user, String oldPassword, String newPassword);
    /** 1 or -1. */
    public native int CLTForgetPwd(long client, String user);
    /** 1 or 0. */
    public native int CLTRegisterAccountByNoActive(long client, String user, int type, String password, String email,
                                                   String phone, String nickName, String code);
    /** The registered e-mail address, or null. */
    public native String CLTQueryRegEmail(long client, String user);
    /** 1 or 0. */
    public native int CLTSendResetPasswordEmail(long client, String user);
    /** 1 bound, 0 not bound, -1 failure, -9 null client. */
    public native int CLTGetBindLoginUser(long client);
    /** 1, -1 failure, -9 null client. */
    public native int CLTSetBindLoginUser(long client, int flag);
    /** -9 null client, -2 failure, 2 not set, 3 no limit, else the limit value. */
    public native int CLTGetDevLimitAddPop(long client, String devId);
    /** 1, -1 failure, -9 null client. */
    public native int CLTSetDevLimitAddPop(long client, String devId, boolean flag);

    // --- Device tree edits ---
    /**
     * Adds a folder (mode 0) or a device under {@code parent} (null: the root); a device gets an
     * HDTP connect-parameter string of its id, password and channel. The new device's id, "ok"
     * for a folder, or null on failure.
     */
    public native String CLTAddDevNode(long client, Object parent, int mode, String name, int vendorId, int connMode,
                                       String devId, String password, int channel);
    /** As {@link #CLTAddDevNode} with a P2PGeneral string (no address, port 0). */
    public native String CLTAddDevNodeEx(long client, Object parent, int mode, String name, int vendorId,
                                         int connMode, String devId, String user, String password, int channel,
                                         int stream);
    /** A device reached through the P2P cloud, and its node under {@code parent} (null: the root): 1 or 0. */
    public native int CLTAddP2pCloudDev(long client, Object parent, String name, int vendorId, String devId,
                                        String user, String password, int channel, int stream);
    /** A camera reached through the P2P cloud, and its node: 1 or 0. */
    public native int CLTAddP2pCloudCamera(long client, Object parent, String name, int vendorId, String devId,
                                           String user, String password, int channel, int stream);
    /** A device reached by address, and its node: 1 or 0. */
    public native int CLTAddDirectDev(long client, Object parent, String name, int vendorId, String address, int port,
                                      String user, String password, int channel, int stream);
    /** A camera reached by address, and its node: 1 or 0. */
    public native int CLTAddDirectCamera(long client, Object parent, String name, int vendorId, String address,
                                         int port, String user, String password, int channel, int stream);
    /**
     * Renames the node ({@code dwNodeId}) when {@code name} differs from its {@code sNodeName},
     * then changes the device's connect parameters: the last call's result, 1 or 0.
     */
    public native int CLTModifyDirectDev(long client, Object node, String name, String devId, int vendorId,
                                         String address, int port, String user, String password, int channel,
                                         int stream);
    /** As {@link #CLTModifyDirectDev} for a camera: 1 or 0. */
    public native int CLTModifyDirectCamera(long client, Object node, String name, String devId, int vendorId,
                                            String address, int port, String user, String password, int channel,
                                            int stream);
    /** As {@link #CLTModifyDirectDev} for a device reached through the P2P cloud (no address): 1 or 0. */
    public native int CLTModifyP2pCloudDev(long client, Object node, String name, String devId, int vendorId,
                                           String user, String password, int channel, int stream);
    /** As {@link #CLTModifyP2pCloudDev} for a camera: 1 or 0. */
    public native int CLTModifyP2pCloudCamera(long client, Object node, String name, String devId, int vendorId,
                                              String user, String password, int channel, int stream);
    /** 1 or 0. */
    public native int CLTModifyNodeName(long client, int nodeId, String name);
    /** The LAN rename of a device by vendor, id and MAC address: 1 or 0. */
    public native int CLTModifyDevName(long client, int vendorId, String devId, String mac, String name);
    /**
     * The device's entry into {@code sDevId}, {@code iVendorId}, {@code iConnMode} and its
     * connect parameters {@code sDevIp}, {@code iDevPort}, {@code sDevUserName},
     * {@code sDevUserPwd}, {@code iDevChNo}, {@code iDevStreamNo}; {@code node}, or null.
     */
    public native Object CLTQueryDevNodeInfo(long client, String devId, Object node);
    /** Renames the node, then sets the device's P2PGeneral connect parameters: 1 or -1. */
    public native int CLTModifyDevNodeInfo(long client, int nodeId, String name, String devId, int vendorId,
                                           String address, int port, String user, String password, int channel,
                                           int stream);
    /** Whether the user has right {@code pop} on the node ({@code dwNodeId}, {@code dwParentNodeId}, {@code iNodeType}): 1 or 0. */
    public native int CLTCheckDevPop(long client, Object node, int pop);
    /** 1 or 0. */
    public native int CLTCoordinateSetDevCoor(long client, String devId, int longitude, int latitude);
    /** 1 or 0. */
    public native int CLTCoordinateDelDevCoor(long client, String devId);
    /** The text of the device prompt with that id, or null. */
    public native String CLTGetMessage(int id);

    // --- System messages ---
    /** A list handle, or 0. */
    public native long SMLQuerySysMsgList(long client, String text);
    /** Frees the list; 0. */
    public native int SMLRelSysMsgList(long list);
    /** 0. */
    public native int SMLMoveFirstMsg(long list);
    /** The number of messages, 0 for a null list. */
    public native int SMLQueryMsgNum(long list);
    /** The next message into {@code sMsgId}, {@code sMsgTime}, {@code sMsgTitle}, {@code sMsgContent}; or null. */
    public native Object SMLGetNextMsg(long list, Object msg);

    // --- LAN search ---
    /** Starts a LAN search (auto refresh every 2 s): the search handle, or 0. */
    public native long CLTStartSearchDev();
    /** As {@link #CLTStartSearchDev} for a client whose bus reports its server flag. */
    public native long CLTStartSearchDevEx(long client);
    /** Copies the module's table into the binding's copy; the device count, 0 on failure. */
    public native int CLTGetSearchDevTable(long search);
    /** Entry {@code index} (0 to count - 1) of the copy into {@code device}; else null. */
    public native Object CLTSearchDevByIndex(int index, Object device);
    /** 0. */
    public native int CLTStopSearchDev(long search);
    /** The device-management result (1 done, 0 not; 0 when the search has no such device). */
    public native int CLTModifyDevIpaddr(long search, String devId, String mac, String extra, String address1,
                                         String address2, String address3);
    /** The device-management result (1 done, 0 not; 0 when the search has no such device). */
    public native int CLTEnableDevDhcp(long search, String devId, String mac, String interfaceName, int enable);
    /** Changes a searched device's password (device id, old, new). */
    public native int CLTModifyDevPwd(long search, String devId, String oldPassword, String newPassword);

    // --- Custom tables, demo list, second registration form, password-reset client ---
    /**
     * The custom configuration table: a list handle walked with {@link #ClientCltGetNextCustomConfig},
     * valid until the next call of this method; 0 on failure or for a null client.
     */
    public native long ClientCltGetCustomConfigTable(long client, int value, String text1, String text2);
    /** The custom vendor table, as {@link #ClientCltGetCustomConfigTable}; it also sets the client's vendor translation. */
    public native long ClientCltGetCustomVendorTable(long client, int value, String text1, String text2);
    /** The next entry into {@code sParamName}, {@code sParamValue}; or null. */
    public native Object ClientCltGetNextCustomConfig(long list, Object item);
    /** The next entry into {@code iVendorId}, {@code sVendorName}, {@code iProVendorId}; or null. */
    public native Object ClientCltGetNextCustomVendor(long list, Object item);
    /** 1, -1 failure, -8 null client. */
    public native int CLTRegisterAccountByNoActiveV2(long client, String user, int type, String password,
                                                     String email, String phone, String nickName, String code,
                                                     String extra);
    /** The demo list: a handle freed with {@link #DLReleaseList}, or 0. */
    public native long DLQueryVideodemoList(long client, String text, int value1, int value2);
    /** 0. */
    public native int DLReleaseList(long list);
    /** 0. */
    public native int DLMoveFirstDev(long list);
    /**
     * The next entry into {@code sDevName}, {@code sShareName}, {@code sCameraId},
     * {@code iVendorId}, {@code iConnMode}, {@code sConnParam}, {@code sPicLink}; or null.
     */
    public native Object DLGetNextDev(long list, Object dev);
    /** A camera for a demo entry (released with {@link #RTSDestroyCamera}), or 0. */
    public native long CreateDemoCamera(long client, String address, int port, String cameraId, int connMode,
                                        int vendorId, String connParam);
    /** A password-reset connection to an account server, or 0. */
    public native long createSendResetPWDHandle(String address, int port, String a, String b);
    /** 1. */
    public native int destroySendResetPWDHandle(long handle);
    /** The user's registered e-mail address; null on failure, for an empty answer or a null handle. */
    public native String queryRegEmailSendResetPWD(long handle, String user);
    /** 0 sent, else the server's result or a call error; -1 for a null handle. */
    public native int SendResetPWD(long handle, String user, String language);

    // --- Utilities ---
    /** Shifts digits and capital letters by {@code offset} (wrapping), up to the first other character. */
    public native String StrOffset(String text, int offset);
    /** Splits a YUV 4:2:0 frame into its planes: 0, or -1 (nothing copied) when a size does not fit. */
    public native int YuvDeal(byte[] frame, int width, int height, byte[] y, byte[] u, byte[] v);
    /** The plain text of a QR code's hexadecimal, or null. */
    public native String GetQrcodeInfo(String text);
    /** The local data RSA public key: Base64 in pieces of 64 characters, each followed by "-1-". */
    public native String GetLocalDataRsaPublicKey();
    /** Its private key (PKCS#8): Base64 in pieces of 64 characters, each followed by "-1-". */
    public native String GetLocalDataRsaPrivateKey();
    /** The network data RSA public key: Base64 in pieces of 64 characters joined by "-1-". */
    public native String GetNetDataRsaPublicKey();
    /** A further RSA public key: Base64 in pieces of 64 characters joined by line feeds. */
    public native String GetRsaPublicKey();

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

    // --- Camera live view, talk, serial port, alarms ---
    // Signed style is 1 success, -1 failure (and a null camera).
    public native int CameraCtrlMediaStream(long camera, int control, int selector);
    public native int CameraRequForceIFrame(long camera);
    /** The operation's result; 99 null camera. */
    public native int CameraSwitchChannel(long camera, int channel, int stream);
    /** Sets {@code iChNo} and {@code streamtype}: 1, 0 failure, 99 null camera. */
    public native int CameraQueryChInfo(long camera, Object info);
    public native int CameraPlayControl(long camera, int type, int value);
    /** The operation's result; -99 null camera. */
    public native int CameraPlayBackSpeedControl(long camera, int speed1, int speed2);
    public native int CameraPtzControl(long camera, int command, int param1, int param2, int param3);
    /** Codec 21 is sent as 30. */
    public native int CameraStartTalk(long camera, int codec, int bitsPerSample, int sampleRate, int channel);
    /**
     * Starts a media talk with the format of the object's eleven fields ({@code iAudioCodecId} ...
     * {@code iVideoFrameType}); on success the device's format is written back into them: 1, else
     * the operation's code; -1 null camera.
     */
    public native int CameraStartTalkEx(long camera, Object info, int channel);
    /**
     * Starts a talk with a talk mode and len bytes of extra data (StartTalk for mode 0 without
     * data, codec 21 sent as 30): 1, -1 on failure, for a null camera or a length beyond the array.
     */
    public native int CameraStartTalkV2(long camera, int talkMode, int len, byte[] data, int channel, int codec,
                                        int bitsPerSample, int sampleRate);
    /** 1; -1 null camera. */
    public native int CameraStopTalk(long camera);
    public native int CtrlTalkEx(long camera, int mediaType, int ctrlType);
    /** -1 also for a length beyond the array. */
    public native int CameraSendVocData(long camera, byte[] data, int len, int reserved);
    /** -1 also for a length beyond the array. */
    public native int CameraSendMedia(long camera, int isAudio, int frameType, byte[] data, int len, int reserved);
    /** The operation's result; 110 null camera. */
    public native int CameraComOpen(long camera, int port, int p2, int p3, int p4, int p5, int p6);
    /** 0; 110 null camera. */
    public native int CameraComClose(long camera, int port, int selector);
    /** The operation's result; 110 null camera, 111 no data or a length beyond it, 112 empty data. */
    public native int CameraComSendData(long camera, int port, int selector, byte[] data, int len);
    /** 1, else the failure's code; 0 null camera. */
    public native int CameraSetDevPassword(long camera, String user, String oldPassword, String newPassword);
    public native int CameraStartGetAlarmInfo(long camera);
    public native int CameraStopGetAlarmInfo(long camera);
    /**
     * The oldest queued alarm into {@code DeviceID}, {@code AlarmInfo}, {@code nAlarmType},
     * {@code year} ... {@code second}, {@code nParam1}, {@code nParam2}; null when none is queued.
     */
    public native Object CameraGetAlarmInfo(long camera, Object alarm);
    /** A timed snapshot of {@code i_iChNo} into {@code o_sPicUrl}: 0, -2 refused, -3 no answer, -99 null camera. */
    public native int remoteSnapShot(long camera, Object snapshot);

    // --- Camera custom functions (the input text goes as its UTF-8 bytes) ---
    /** The answer, or null. */
    public native byte[] CallCustomFunc(long camera, int function, String input);
    /** Signed style; the answer is kept for {@link #CallCustomFuncData}. */
    public native int CallCustomFuncEx(long camera, int function, String input);
    /** The answer kept by the last {@link #CallCustomFuncEx}, or null. */
    public native byte[] CallCustomFuncData();
    /** The result and the answer as text; null for a null camera. */
    public native CustomFuncResult CallCustomFuncExEx(long camera, int function, String input);

    // --- Camera custom functions with fixed blocks ---
    // Lists of 260-byte entries (a value and a text of 256 bytes): a list handle, or 0.
    /** The device's MP3 files (function 257): a list handle, or 0. */
    public native long CameraCallCustomFuncQueryMp3FileList(long camera);
    /** The device's channel names (function 1794): a list handle, or 0. */
    public native long CameraCallCustomFuncQueryDevCHName(long camera);
    /** The device's alarm types (function 1795): a list handle, or 0. */
    public native long CameraCallCustomFuncQueryDevAlarmType(long camera);
    /** The device's record types (function 1796): a list handle, or 0. */
    public native long CameraCallCustomFuncQueryDevRecordType(long camera);
    /** Rewinds a list: 0, 1 for a null list. */
    public native int CameraListMoveFirst(long list);
    /** The number of entries of a list (0 for a null list). */
    public native int CameraListQueryNodeNum(long list);
    /** The next entry into {@code iValue} and {@code sName}, or null at the end. */
    public native Object CameraListQueryNextNode(long list, Object entry);
    /** The next entry into {@code iValue} and {@code sName}, or null at the end. */
    public native Object CameraListQueryNextChannel(long list, Object entry);
    /** The next entry into {@code iValue} and {@code sName}, or null at the end. */
    public native Object CameraListQueryNextAlarmType(long list, Object entry);
    /** The next entry into {@code iValue} and {@code sName}, or null at the end. */
    public native Object CameraListQueryNextRecordType(long list, Object entry);
    /** Frees a list: 0, 1 for a null list. */
    public native int CameraReleaseList(long list);
    /** Deletes an MP3 file (function 258): 0, 2 refused, 1 null camera. */
    public native int CameraCallCustomFuncDeleteMp3File(long camera, String name);
    /** Plays an MP3 file (function 259): 0, 2 refused, 1 null camera. */
    public native int CameraCallCustomFuncStartPlayMp3File(long camera, String name);
    /** Stops playing (function 260): 0, 1 refused or null camera. */
    public native int CameraCallCustomFuncStopPlayMp3File(long camera, String name);
    /** Sets the volume (function 261, the volume as int32 at 0): 0, 1 refused or null camera. */
    public native int CameraCallCustomFuncCtrlVolume(long camera, int volume);
    /** Starts an upload (function 262): {@code iUploadId} and {@code iBlockSize} from the answer, or null. */
    public native Object CameraStartUploadMp3File(long camera, String name, Object info);
    /** Ends the upload (function 263): 0, 2 refused, 1 null camera. */
    public native int CameraStopUploadMp3File(long camera);
    /**
     * Uploads data (function 264: the length as int32, 4 zero bytes, the data): 0, 1 null
     * camera, 2 no data or a length beyond the array, 3 no memory, 4 refused.
     */
    public native int CameraUploadFileData(long camera, byte[] data, int len);

    /**
     * The image colour of the object's {@code i_iChannel} (function 769): 0, -2 refused, -3 no
     * data or a null object, -4 wrong size, -1 null camera.
     */
    public native int CameraGetVideoImageColor(long camera, Object colour);
    /** Sets the image colour (function 770): 0, -2 refused, -3 incomplete object, -1 null camera. */
    public native int CameraSetVideoImageColor(long camera, Object colour);
    /** Asks for a new version (function 513): {@code o_bNeedUpgrade}, {@code o_sVersion} (configuration style). */
    public native int CameraQueryDevVersion(long camera, String currentVersion, Object version);
    /** Sends an upgrade request (function 514): {@code o_dwUpgradeId} (configuration style). */
    public native int CameraSendUpgrade(long camera, Object upgrade);
    /** Starts the download of the new version (function 515): the answer's value, -2, -3, -4, -1 null camera. */
    public native int CameraDownloadNewVersion(long camera);

    // --- Record searches ---
    /** Searches the recordings between two times ({@code year} ... {@code second}): a list handle, or 0. */
    public native long CameraSearchRecFile(long camera, Object from, Object to, int fileType);
    /** Rewinds the list: 1, -1 for a null camera or list. */
    public native int CameraSearchMoveFirst(long camera, long list);
    /** The next record into the object, or null at the end. */
    public native Object CameraGetNextRecFile(long camera, long list, Object file);
    /** Frees the list: 1, -1 for a null camera or list. */
    public native int CameraSearchRelease(long camera, long list);

    /** Plays the recording of a record object: the operation's result; -99 null camera. */
    public native int CameraPlayFile(long camera, Object file, int index);
    /** Plays the recordings between two times ({@code iYear} ... {@code iMinsecond}): its result; -1 null camera. */
    public native int CameraPlayTimeFile(long camera, Object from, Object to, int index);
    /** Plays a time section from a start position (or from its begin): its result; -1 null camera. */
    public native int CameraStartPlaybackByTimeSect(long camera, Object from, Object to, Object position, int index,
                                                    int channel, int selector);
    /** As {@link #CameraStartPlaybackByTimeSect} with event types (at most 4 bytes sent). */
    public native int CameraStartPlaybackByTimeSectEventType(long camera, Object from, Object to, Object position,
                                                             int index, int channel, int selector, byte[] events);

    /** Searches the files of a channel and stream between two times ({@code iYear} ...): a list handle, or 0. */
    public native long CameraQueryFile(long camera, int channel, int stream, int fileType, int createMode, Object from,
                                       Object to);
    /** Searches the time ranges of a channel and stream: a list handle, or 0. */
    public native long CameraQueryFileTimeRange(long camera, int channel, int stream, int fileType, int createMode,
                                                Object from, Object to);
    /**
     * Searches the recording dates of a channel and stream between the dates of two time objects
     * ({@code iYear}, {@code iMonth}, {@code iDay}): a list handle walked with
     * {@link #CameraGetNextFileDate}, or 0.
     */
    public native long CameraQueryFileDateRange(long camera, int channel, int stream, int fileType, int createMode,
                                                Object from, Object to);
    /**
     * The next date into {@code iCreateMode}, {@code iAlarmEvent}, {@code year}, {@code month},
     * {@code day}: 1, or 0 at the end or for a null camera, list or object.
     */
    public native int CameraGetNextFileDate(long camera, long list, Object date);
    /** Rewinds a file list: 1, -1 for a null camera or list. */
    public native int CameraFileListMoveFirst(long camera, long list);
    /** The next file into the object, or null at the end. */
    public native Object CameraGetNextFile(long camera, long list, Object file);
    /** Frees a file list: 1, -1 for a null camera or list. */
    public native int CameraFileListRelease(long camera, long list);

    // --- Record-file downloads (the camera keeps its last download for the calls below) ---
    /** Starts a download of a file (or of its time range, byTime 1): 1 or 0. */
    public native int CameraRecFileStartDown(long camera, String file, int byTime, Object from, Object to);
    /** Starts a download of a time range: 1 or 0. */
    public native int CameraStartDownFile(long camera, int selector, Object from, Object to);
    /** Stops the camera's download: 0; -99 null camera. */
    public native int CameraRecFileStopDown(long camera);
    /** The download's state; -99 null camera. */
    public native int CameraRecFileQueryState(long camera);
    /** The download's percentage; -99 null camera. */
    public native int CameraRecFileGetPercent(long camera);
    /** The next downloaded frame's data (its fields into frameInfo), or null. */
    public native byte[] CameraRecFileGetFrame(long camera, int waitMs, Object frameInfo);

    // --- Camera configuration ---
    // Getters fill the object: 0, 2 refused or no answer, 3 no data, 4 wrong size (object left
    // untouched), 98 null object, 99 null camera. Setters send the record built from the object:
    // the device's result, 98 when the object is null or lacks a field, 99 null camera.
    public native int CameraGetIpConfig(long camera, Object config);
    public native int CameraSetIpConfig(long camera, Object config);
    public native int CameraGetWIFIConfig(long camera, Object config);
    public native int CameraSetWIFIConfig(long camera, Object config);
    public native int CameraGetDevCodec(long camera, Object config);
    public native int CameraSetDevCodec(long camera, Object config);
    /** Type 5 with the fields named {@code mainVideoiCodecId} ... {@code subAudioiMaxVolume}. */
    public native int CameraGetDevCode(long camera, Object config);
    /** Type 5 with the fields named {@code mainVideoiCodecId} ... {@code subAudioiMaxVolume}. */
    public native int CameraSetDevCode(long camera, Object config);
    public native int CameraGetAlarmMotion(long camera, Object config);
    /** As {@link #CameraGetAlarmMotion}, asking for the object's {@code iChNo}. */
    public native int CameraGetAlarmMotionEx(long camera, Object config);
    /**
     * Writes the object's fields over the device's record of its channel (read first, so the
     * arming schedule, which has no field, stays; over zeros when the device does not read the
     * type): the SetConfig result, 3 or 4 when the read came back empty or of the wrong size
     * (nothing sent), 98 an incomplete object, 99 null camera.
     */
    public native int CameraSetAlarmMotion(long camera, Object config);
    public native int CameraGetAlarmProbe(long camera, Object config);
    /** As {@link #CameraGetAlarmProbe}, asking for the object's {@code iChNo}. */
    public native int CameraGetAlarmProbeEx(long camera, Object config);
    /**
     * Writes the object's fields over the device's record of its channel (read first, so the
     * arming schedule, which has no field, stays; over zeros when the device does not read the
     * type): the SetConfig result, 3 or 4 when the read came back empty or of the wrong size
     * (nothing sent), 98 an incomplete object, 99 null camera.
     */
    public native int CameraSetAlarmProbe(long camera, Object config);
    public native int CameraGetEmailConfig(long camera, Object config);
    /**
     * Writes the object's fields over the device's record (read first, so the sending schedule,
     * which has no field, stays; over zeros when the device does not read the type): the
     * SetConfig result, 3 or 4 when the read came back empty or of the wrong size (nothing sent),
     * 98 an incomplete object, 99 null camera.
     */
    public native int CameraSetEmailConfig(long camera, Object config);
    public native int CameraSetFaceDetectAlarm(long camera, Object config);
    public native int CameraGetDevTime(long camera, Object time);
    public native int CameraSetDevTime(long camera, Object time);
    public native int CameraGetCameraSystemInfo(long camera, Object info);
    public native int CameraGetCameraParam(long camera, Object param);
    /** As {@link #CameraGetCameraParam}, asking for the object's {@code iChNo}. */
    public native int CameraGetCameraParamEx(long camera, Object param);
    public native int CameraSetCameraParam(long camera, Object param);
    /** Sends a key ({@code i_iKeyValue}, {@code i_sReserve}) as configuration type 4097. */
    public native int CameraKeyboard(long camera, Object key);
    /**
     * The recording plan of the object's {@code iChNo} ({@code tDevRecordPlanExWeekSects} gets 7
     * days of 6 sections): configuration style.
     */
    public native int CameraGetDevRecordPlan(long camera, Object plan);
    /**
     * Writes the object's plan over the device's plan of its channel (read first, so settings
     * without a field stay; over zeros when the device does not read plans): the SetConfig
     * result, 3 or 4 when the plan read came back empty or of the wrong size (nothing sent), 98
     * an incomplete object, 99 null camera.
     */
    public native int CameraSetDevRecordPlan(long camera, Object plan);
    /**
     * The video widgets ({@code iChannelNum} of them in {@code ivideoWidget}): 0, -2 refused,
     * -3 no data, -4 wrong size or a count above 64, -1 null camera, 98 null object.
     */
    public native int CameraGetVideoWidgetAttribute(long camera, Object widgets);
    /**
     * Writes the object's widgets over the device's table (read first; over zeros when the
     * device does not read widgets): 0, -2 refused, -3 or -4 when the table read came back empty
     * or of the wrong size (nothing sent), -1 null camera, 98 an incomplete object.
     */
    public native int CameraSetVideoWidgetAttribute(long camera, Object widgets);
    /**
     * Searches the access points: their number (at most 50 kept), 0 on failure or when the
     * device's count is negative or more than its answer holds.
     */
    public native int CameraSearchWifiAp(long camera);
    /** Access point {@code index} of the last search into {@code sSSID}, {@code sAuthType}, {@code sEncrypType}, {@code iChannel}, {@code iRSSI}, or null. */
    public native Object CLTGetWifiApInfo(int index, Object ap);
    /** Storage: {@code iStorageNum} and a new {@code tDevSdardInfo} array (configuration style). */
    public native int CameraGetDevStorage(long camera, Object info);
    /** The encode capability: {@code iStreamNum} and the main and sub stream's masks (configuration style). */
    public native int CameraGetCodeSuportParam(long camera, Object param);
    /** The device's channel count, 0 on failure. */
    public native int CameraGetDevChNum(long camera);
    /** The title of a channel (0..63), or null. */
    public native String CameraGetChName(long camera, int channel);
    /** Replaces one channel's title: 1, 98 channel outside 0..63, 99 null camera, else the failure. */
    public native int CameraSetChName(long camera, int channel, String name);
    /** Formats a storage by its serial number: 1 or 0. */
    public native int CameraFormateStorage(long camera, int storage);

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

    // --- Port mapping server ---
    /**
     * Logs in to the P2P server at the address (texts cut to 127, 63 and 63 bytes) and starts a
     * port mapping server: its handle, 0 on failure or for a port outside 0..65535.
     */
    public native long DNPCreatePortServer(String address, int port, String user, String password);
    /** Deletes its mappings, logs out and frees it: 0. */
    public native int DNPDestroyPortServer(long server);
    /**
     * Maps the device's default service to a free local port (waiting up to 20 s for the server
     * login): the local port, 0 on failure.
     */
    public native int DNPAddPort(long server, String devId);
    /** Maps a channel of the device to a free local port: the local port, 0 on failure. */
    public native int DNPAddPortByChNo(long server, String devId, int channel);
    /** Deletes the mapping on that local port: 0. */
    public native int DNPDelPort(long server, int port);
    /** The state of the server link (the bus's value, 2 logged in); 0 for a null handle. */
    public native int DNPCheckSrvConnState(long server);
}
