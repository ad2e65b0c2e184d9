// placeholder, replaced by the framework
