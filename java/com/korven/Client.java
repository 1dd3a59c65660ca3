package com.korven;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * A monitor client, in local or server mode, made by {@link Korven#localClient()} or
 * {@link Korven#serverClient(String, int)}. It owns the cameras it makes: closing it closes them
 * first. A failure throws {@link ClientException} with the client's last error, read on the
 * failing thread at once.
 */
public final class Client implements AutoCloseable {
    final Korven env;
    final long handle;
    private final boolean local;
    private final Guard guard = new Guard("the client");
    private final List<Camera> cameras = new ArrayList<>();
    private volatile boolean connected;
    private volatile boolean loggedIn;

    Client(Korven env, long handle, boolean local) {
        this.env = env;
        this.handle = handle;
        this.local = local;
    }

    /** Whether the client runs in local mode. */
    public boolean isLocal() {
        return local;
    }

    /** The client's last error as an exception; read right after the failing call. */
    private ClientException lastError(String operation, int result) {
        int code = env.k.CLTGetLastErrorEx(handle);
        String text = env.k.CLTGetLastError(handle);
        return new ClientException(result, code, text == null || text.isEmpty() ? operation + " failed" : text);
    }

    /** Connects to the account server (in local mode: to the local files). */
    public void connect(int timeoutMs) {
        guard.enter();
        try {
            int r = env.k.CLTConnectServer(handle, timeoutMs);
            if (r != 1) {
                throw lastError("CLTConnectServer", r);
            }
            connected = true;
        } finally {
            guard.exit();
        }
    }

    /**
     * Signs in and returns the user's rights. {@code info} describes the client: the library
     * wants a non-zero client type and a token, version, language and custom flag (a login
     * without them fails with the client's "Param Error" text). A user name or password missing
     * or of 32 bytes or more, or a device flag missing or of 128 bytes or more, throws
     * {@link IllegalArgumentException} before anything is sent.
     */
    public UserRights login(String user, String password, String deviceFlag, ClientInfo info) {
        guard.enter();
        try {
            UserRights rights = new UserRights();
            if (info == null) {
                throw new IllegalArgumentException("client information missing");
            }
            int r = env.k.CLTLoginEx(handle, user, password, deviceFlag, info, rights);
            switch (r) {
                case 1:
                    loggedIn = true;
                    return rights;
                case -201:
                    throw new IllegalArgumentException("user name missing or too long (" + r + ")");
                case -202:
                    throw new IllegalArgumentException("password missing or too long (" + r + ")");
                case -203:
                    throw new IllegalArgumentException("device flag missing or too long (" + r + ")");
                default:
                    throw lastError("CLTLoginEx", r);
            }
        } finally {
            guard.exit();
        }
    }

    /** The nodes of the device tree (parent node 0: the root). */
    public List<DeviceNode> devices() {
        return devices(0);
    }

    /** The nodes under {@code parentNodeId}; the library's list is released before returning. */
    public List<DeviceNode> devices(int parentNodeId) {
        guard.enter();
        try {
            long list = env.k.CLTDevListQuery(handle, parentNodeId);
            if (list == 0) {
                throw lastError("CLTDevListQuery", 0);
            }
            List<DeviceNode> out = new ArrayList<>();
            try {
                env.k.CLTDevListMoveFirst(handle, list);
                while (true) {
                    DeviceNode node = new DeviceNode();
                    if (env.k.CLTDevListGetNextDevNode(handle, list, node) == null) {
                        break;
                    }
                    out.add(node);
                }
            } finally {
                env.k.CLTDevListRelease(handle, list);
            }
            return Collections.unmodifiableList(out);
        } finally {
            guard.exit();
        }
    }

    /** A camera of a device of the tree, by its device id. */
    public Camera camera(String deviceId) {
        guard.enter();
        try {
            return add(env.k.CreateCamera(handle, deviceId), false, "CreateCamera");
        } finally {
            guard.exit();
        }
    }

    /** A camera reached by address: the device's vendor id, address, port, user, password, channel and stream. */
    public Camera cameraAt(int vendorId, String address, int port, String user, String password, int channel,
                           int stream) {
        guard.enter();
        try {
            return add(env.k.RTSCreateCameraOfAddr(handle, vendorId, address, port, user, password, channel, stream),
                    true, "RTSCreateCameraOfAddr");
        } finally {
            guard.exit();
        }
    }

    /**
     * A camera from a connect-parameter string ("VendorId=1009,DevIp=...,DevPort=...,
     * DevUserName=...,DevUserPwd=...,DevChNo=0,DevStreamNo=0").
     */
    public Camera cameraOf(int vendorId, String connectParameters) {
        guard.enter();
        try {
            return add(env.k.RTSCreateCameraOfConnParam(handle, 0, vendorId, "", connectParameters, null, 0), true,
                    "RTSCreateCameraOfConnParam");
        } finally {
            guard.exit();
        }
    }

    private Camera add(long cam, boolean rts, String operation) {
        if (cam == 0) {
            throw lastError(operation, 0);
        }
        Camera c = new Camera(this, cam, rts);
        synchronized (this) {
            cameras.add(c);
        }
        return c;
    }

    synchronized void forget(Camera c) {
        cameras.remove(c);
    }

    /**
     * Closes the cameras, signs out and disconnects where needed, and destroys the client.
     * Waits for calls in flight; closing twice does nothing.
     */
    @Override
    public void close() {
        if (!guard.close()) {
            return;
        }
        List<Camera> open;
        synchronized (this) {
            open = new ArrayList<>(cameras);
        }
        for (Camera c : open) {
            c.close();
        }
        if (loggedIn) {
            env.k.CLTLogout(handle);
        }
        if (connected) {
            env.k.CLTDisconnectServer(handle);
        }
        env.k.CLTDestroyClient(handle);
        env.forget(this);
    }
}
